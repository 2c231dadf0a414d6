#include <utility> // before Asio: Boost 1.74's coroutine support needs it under GCC 12

#include "agent/launcher/mcp_server.hpp"

#include "agent/core/log_capture.hpp"
#include "platform/tcp.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zilk;
using namespace zilk::launcher;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

uint16_t unused_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

class McpServerTest : public testing::Test {
protected:
    McpServerTest() {
        McpEndpointOptions options;
        options.runtime = &runtime;
        options.port = port;
        options.limits.request_time = std::chrono::milliseconds(300);
        options.limits.connections = 3;
        options.enabled = [this] { return enabled.load(); };
        options.tools = [](const std::string& name, const Json& arguments,
                           std::function<void(Result<Json>)> done) {
            if (name == "fail") {
                done(fail("it broke"));
                return;
            }
            done(Json{{"echo", arguments}});
        };
        endpoint = std::make_unique<McpEndpoint>(std::move(options));
    }

    // Whatever the I/O thread was asked to do before has been done.
    void settle() {
        std::promise<void> done;
        asio::post(runtime.context(), [&] { done.set_value(); });
        done.get_future().wait();
    }

    void turn(bool on) {
        enabled = on;
        endpoint->apply_setting();
        settle();
    }

    std::string exchange(std::string_view request) {
        auto answer =
            platform::tcp_exchange_loopback(port, request, std::chrono::seconds(10), 1 << 20);
        return answer ? *answer : "failed: " + answer.error().text;
    }

    static std::string post(std::string_view body) {
        return fmt::format("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                           "application/json\r\nContent-Length: {}\r\n\r\n{}",
                           body.size(), body);
    }

    test::LogCapture log;
    core::Runtime runtime{2};
    uint16_t port = unused_port();
    std::atomic<bool> enabled{false};
    std::unique_ptr<McpEndpoint> endpoint;
};

TEST_F(McpServerTest, AnswersOneRequestPerConnectionAndFollowsTheSetting) {
    turn(true);
    EXPECT_EQ(log.lines().at(0), fmt::format("mcp: listening on 127.0.0.1 port {}", port));
    EXPECT_EQ(exchange(post(R"({"jsonrpc":"2.0","id":7,"method":"ping"})")),
              "HTTP/1.1 200 OK\r\nContent-Length: 36\r\nConnection: close\r\nContent-Type: "
              "application/json\r\n\r\n{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{}}");
    // A batch with tool calls, answered in order; a notification gets nothing.
    std::string batch = exchange(post(R"([
        {"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x","arguments":[1]}},
        {"jsonrpc":"2.0","method":"notifications/initialized"},
        {"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"fail"}}])"));
    EXPECT_THAT(
        batch,
        testing::EndsWith(
            R"([{"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"echo\": [\n    1\n  ]\n}","type":"text"}],"isError":false}},)"
            R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"it broke","type":"text"}],"isError":true}}])"));
    EXPECT_THAT(exchange(post(R"({"jsonrpc":"2.0","method":"x"})")),
                testing::StartsWith("HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n"));
    EXPECT_THAT(exchange(post("[1,")),
                testing::EndsWith(
                    R"({"error":{"code":-32700,"message":"not JSON"},"id":null,"jsonrpc":"2.0"})"));

    // Saving with the setting still on restarts nothing.
    turn(true);
    turn(false);
    turn(false);
    auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "mcp: turned off"), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](auto& l) { return l.starts_with("mcp: listening on 127.0.0.1"); }),
              1);
    auto refused =
        platform::tcp_exchange_loopback(port, post("{}"), std::chrono::seconds(10), 1024);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().refused);
    turn(true);
    EXPECT_THAT(exchange(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")),
                testing::StartsWith("HTTP/1.1 200 OK"));
}

TEST_F(McpServerTest, UnfinishedRequestsAreClosedAndConnectionsOverTheCapGet503) {
    turn(true);
    // A body that never finishes: closed without an answer once its time is up.
    EXPECT_EQ(exchange("POST /mcp HTTP/1.1\r\nContent-Length: 10\r\n\r\n{"), "");

    // Three connections that send nothing hold every place.
    asio::io_context io;
    std::vector<tcp::socket> held;
    for (int i = 0; i < 3; ++i) {
        held.emplace_back(io);
        held.back().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }
    // The fourth is answered at once, before the others' time is up.
    tcp::socket extra(io);
    extra.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    std::string answer;
    boost::system::error_code ec;
    asio::read(extra, asio::dynamic_buffer(answer), ec);
    EXPECT_EQ(answer, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: "
                      "close\r\n\r\n");
    // The held ones are closed when their time is up, and the places come back.
    for (auto& socket : held) {
        std::string nothing;
        asio::read(socket, asio::dynamic_buffer(nothing), ec);
        EXPECT_EQ(nothing, "");
    }
    EXPECT_THAT(exchange(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")),
                testing::StartsWith("HTTP/1.1 200 OK"));
}

} // namespace
