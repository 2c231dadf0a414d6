#include <utility> // before Asio: Boost 1.74's coroutine support needs it under GCC 12

#include "agent/launcher/mcp_server.hpp"

#include "platform/log_capture.hpp"
#include "platform/tcp.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <fmt/format.h>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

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

// A tool call that holds on until the test lets it go.
class HeldCalls {
public:
    void start(std::function<void(Result<Json>)> done, McpClientGone gone = nullptr) {
        std::lock_guard guard(lock_);
        waiting_.push_back(std::move(done));
        gone_.push_back(std::move(gone));
        ++started_;
        changed_.notify_all();
    }
    // Whether the call started `index`-th has been told that its client has gone.
    bool told_gone(std::size_t index) {
        std::lock_guard guard(lock_);
        return index < gone_.size() && gone_[index] && gone_[index]->load();
    }
    bool wait_started(int count) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10),
                                 [&] { return started_ >= count; });
    }
    int started() {
        std::lock_guard guard(lock_);
        return started_;
    }
    void release_all() {
        std::vector<std::function<void(Result<Json>)>> done;
        {
            std::lock_guard guard(lock_);
            done.swap(waiting_);
        }
        for (auto& d : done) {
            d(Json("let go"));
        }
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::function<void(Result<Json>)>> waiting_;
    std::vector<McpClientGone> gone_;
    int started_ = 0;
};

// The size of the "large" tool's answer: far more than the system's buffers on both sides of a
// connection hold for a client that reads little, so that its answer's write is still under way
// for as long as the client reads slowly.
constexpr std::size_t large_answer = 12 << 20;

class McpServerTest : public testing::Test {
protected:
    McpServerTest() {
        McpEndpointOptions options;
        options.runtime = &runtime;
        options.port = port;
        options.limits.request_time = request_time;
        options.limits.connections = 3;
        options.limits.parsing = 1;
        options.limits.parse_waiting = 1;
        options.limits.batch_requests = 3;
        options.limits.batch_time = std::chrono::seconds(60);
        options.clock = clock;
        options.enabled = [this] { return enabled.load(); };
        options.tools = [this](const std::string& name, const Json& arguments, McpClientGone gone,
                               std::function<void(Result<Json>)> done) {
            if (name == "fail") {
                done(fail("it broke"));
                return;
            }
            if (name == "hold") {
                held.start(std::move(done), std::move(gone));
                return;
            }
            if (name == "large") {
                done(Json(std::string(large_answer, 'x')));
                return;
            }
            if (name == "slow") {
                clock->advance(std::chrono::seconds(60)); // the batch's whole time
            }
            done(Json{{"echo", arguments}});
        };
        endpoint = std::make_unique<McpEndpoint>(std::move(options));
    }

    ~McpServerTest() override { held.release_all(); }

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

    // `count` calls of the tool that holds until it is let go, each on a connection of its own;
    // their answers come once they are let go.
    std::vector<std::future<std::string>> holding_calls(int count) {
        std::vector<std::future<std::string>> running;
        for (int i = 0; i < count; ++i) {
            running.push_back(std::async(std::launch::async, [this] {
                return exchange(post(
                    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"hold"}})"));
            }));
        }
        return running;
    }

    static std::string post(std::string_view body) {
        return fmt::format("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                           "application/json\r\nContent-Length: {}\r\n\r\n{}",
                           body.size(), body);
    }

    // A ping's answer once a place is free: a connection gives its place back when the server
    // sees its client close, which may come after the client has its answer. With
    // `as_time_passes`, the endpoint's clock moves on a request's time before each try, for a
    // place that a peer gives up once its time has run out.
    std::string ping_once_a_place_is_free(bool as_time_passes = false) {
        const std::string ping = post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string answer = exchange(ping);
        while (answer.starts_with("HTTP/1.1 503") && std::chrono::steady_clock::now() < limit) {
            if (as_time_passes) {
                clock->advance(request_time);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            answer = exchange(ping);
        }
        return answer;
    }

    // What each socket reads up to the end of its stream, the endpoint's clock moved on a
    // request's time at a time meanwhile: for peers that the endpoint closes once their time has
    // run out. None when not every stream has ended within 30 s.
    std::optional<std::vector<std::string>>
    read_to_end_as_time_passes(asio::io_context& io, std::vector<tcp::socket>& sockets) {
        std::vector<std::string> got(sockets.size());
        std::size_t ended = 0;
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            asio::async_read(sockets[i], asio::dynamic_buffer(got[i]),
                             [&ended](boost::system::error_code, std::size_t) { ++ended; });
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ended < sockets.size() && std::chrono::steady_clock::now() < limit) {
            clock->advance(request_time);
            io.restart();
            io.run_for(std::chrono::milliseconds(10));
        }
        if (ended < sockets.size()) {
            for (auto& socket : sockets) {
                boost::system::error_code ignored;
                socket.close(ignored);
            }
            io.restart();
            io.run(); // the reads end, aborted, before what they write into goes
            return std::nullopt;
        }
        return got;
    }

    // Until a log line equal to `text` has been written; false when none comes.
    bool wait_for_line(const std::string& text) {
        for (int i = 0; i < 1000; ++i) {
            auto lines = log.lines();
            if (std::find(lines.begin(), lines.end(), text) != lines.end()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // A call of the "large" tool from a client that takes little at a time: its receive buffer
    // is small, so the endpoint's own buffer bounds what has been written and not yet read.
    tcp::socket ask_for_large_answer(asio::io_context& io) {
        tcp::socket socket(io);
        socket.open(tcp::v4());
        socket.set_option(asio::socket_base::receive_buffer_size(16384));
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        asio::write(
            socket,
            asio::buffer(post(
                R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"large"}})")));
        return socket;
    }

    tcp::socket open_connection(asio::io_context& io) {
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        return socket;
    }

    // A peer's time to send its request, and to take each part of its answer, on `clock`.
    static constexpr std::chrono::milliseconds request_time{300};
    test::LogCapture log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    HeldCalls held;
    platform::Runtime runtime{2};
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

TEST_F(McpServerTest, SilentConnectionsGiveTheirPlaceToANewRequest) {
    turn(true);
    asio::io_context io;
    // A body that never finishes: closed without an answer once its time is up.
    {
        std::vector<tcp::socket> unfinished;
        unfinished.push_back(open_connection(io));
        asio::write(unfinished.back(), asio::buffer(std::string_view(
                                           "POST /mcp HTTP/1.1\r\nContent-Length: 10\r\n\r\n{")));
        auto answers = read_to_end_as_time_passes(io, unfinished);
        ASSERT_TRUE(answers) << "the unfinished request was not closed";
        EXPECT_EQ(answers->at(0), "");
    }

    // Three connections that send nothing hold every place...
    std::vector<tcp::socket> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(open_connection(io));
    }
    // ...and a ping still comes through: the oldest silent one makes room, unanswered.
    EXPECT_THAT(exchange(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")),
                testing::StartsWith("HTTP/1.1 200 OK"));
    // The first at once, the others when their time is up.
    auto answers = read_to_end_as_time_passes(io, silent);
    ASSERT_TRUE(answers) << "the silent connections were not all closed";
    EXPECT_THAT(*answers, testing::Each(testing::IsEmpty()));
}

TEST_F(McpServerTest, ConnectionsWhoseRequestsRunFillTheHouseAnd503TheRest) {
    turn(true);
    auto running = holding_calls(3);
    ASSERT_TRUE(held.wait_started(3));
    EXPECT_EQ(exchange(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")),
              "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: "
              "close\r\n\r\n");
    held.release_all();
    for (auto& answer : running) {
        EXPECT_THAT(answer.get(), testing::HasSubstr(R"("text":"let go")"));
    }
    EXPECT_THAT(ping_once_a_place_is_free(), testing::StartsWith("HTTP/1.1 200 OK"));
}

TEST_F(McpServerTest, ABatchAndItsCallStopWhenItsClientHasGone) {
    turn(true);
    asio::io_context io;
    auto socket = open_connection(io);
    asio::write(socket, asio::buffer(post(R"([
        {"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"hold"}},
        {"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"x"}},
        {"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"hold"}}])")));
    ASSERT_TRUE(held.wait_started(1));
    // Broken off, not just ended: a client that only ends its side still gets its answer.
    socket.set_option(asio::socket_base::linger(true, 0));
    socket.close();
    bool stopped = wait_for_line("mcp: the client went away; 2 requests of its batch were not run");
#ifdef _WIN32
    // Wine now and then hands a reset on as the end of the client's stream: a client that has
    // sent all it will, whose batch runs on to its end.
    if (!stopped) {
        held.release_all();
        ASSERT_TRUE(held.wait_started(2));
        return;
    }
#endif
    ASSERT_TRUE(stopped);
    // The call under way is told, so that its work may end.
    EXPECT_TRUE(held.told_gone(0));
    held.release_all();
    // The place is free again, and the batch ran no further call.
    EXPECT_THAT(ping_once_a_place_is_free(), testing::StartsWith("HTTP/1.1 200 OK"));
    EXPECT_EQ(held.started(), 1);
    auto lines = log.lines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("mcp: x "); }),
        0);
}

TEST_F(McpServerTest, RequestsPastABatchsBoundsAreRefused) {
    turn(true);
    const std::string refused = R"("error":{"code":-32600,"message":"not run: )";
    // More requests than a batch may hold: those past the bound are refused, in order; a
    // notification is counted but gets no answer either way.
    std::string many = exchange(post(R"([
        {"jsonrpc":"2.0","id":1,"method":"ping"},
        {"jsonrpc":"2.0","method":"notifications/initialized"},
        {"jsonrpc":"2.0","id":3,"method":"ping"},
        {"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"x"}},
        {"jsonrpc":"2.0","method":"notifications/initialized"}])"));
    EXPECT_THAT(
        many,
        testing::EndsWith(
            R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":3,"jsonrpc":"2.0","result":{}},)"
            R"({"error":{"code":-32600,"message":"not run: a batch may hold at most 3 requests"},"id":4,"jsonrpc":"2.0"}])"));

    // Once the calls have taken the batch's time, the rest is refused.
    std::string slow = exchange(post(R"([
        {"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}},
        {"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"x"}},
        {"jsonrpc":"2.0","id":3,"method":"ping"}])"));
    EXPECT_THAT(slow, testing::HasSubstr(R"({"id":1,"jsonrpc":"2.0","result":{"content")"));
    EXPECT_THAT(
        slow,
        testing::EndsWith(
            R"({"error":{"code":-32600,"message":"not run: the batch's calls took their 60 s"},"id":2,"jsonrpc":"2.0"},)"
            R"({"error":{"code":-32600,"message":"not run: the batch's calls took their 60 s"},"id":3,"jsonrpc":"2.0"}])"));
}

TEST_F(McpServerTest, AClientThatEndsItsSideAfterTheRequestGetsItsAnswerWhateverTheMethod) {
    turn(true);
    struct Case {
        const char* body;
        const char* answer;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"fail"}})",
         R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"it broke","type":"text"}],"isError":true}})"},
        {R"([{"jsonrpc":"2.0","id":3,"method":"ping"},
            {"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"fail"}}])",
         R"([{"id":3,"jsonrpc":"2.0","result":{}},{"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"it broke","type":"text"}],"isError":true}}])"},
    };
    for (const auto& c : cases) {
        asio::io_context io;
        auto socket = open_connection(io);
        asio::write(socket, asio::buffer(post(c.body)));
        socket.shutdown(tcp::socket::shutdown_send);
        std::string answer;
        boost::system::error_code ec;
        asio::read(socket, asio::dynamic_buffer(answer), ec);
        EXPECT_EQ(ec, asio::error::eof);
        EXPECT_THAT(answer, testing::StartsWith("HTTP/1.1 200 OK\r\n")) << c.body;
        EXPECT_THAT(answer, testing::EndsWith(c.answer)) << c.body;
    }
}

TEST_F(McpServerTest, AConnectionThatHasItsAnswerGivesItsPlaceToANewcomer) {
    turn(true);
    // Every place is held by a client that has its answer and keeps its socket open.
    asio::io_context io;
    std::vector<tcp::socket> answered;
    for (int i = 0; i < 3; ++i) {
        answered.push_back(open_connection(io));
        asio::write(answered.back(),
                    asio::buffer(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")));
        std::string answer;
        boost::system::error_code ec;
        asio::read(answered.back(), asio::dynamic_buffer(answer), ec); // up to our side's end
        EXPECT_THAT(answer, testing::StartsWith("HTTP/1.1 200 OK"));
    }
    // Newcomers are served, each in the place of the oldest answered one...
    for (int i = 0; i < 4; ++i) {
        EXPECT_THAT(exchange(post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})")),
                    testing::StartsWith("HTTP/1.1 200 OK"));
    }
    // ...while one waiting for its answer keeps its place.
    auto running = holding_calls(3);
    ASSERT_TRUE(held.wait_started(3));
    EXPECT_THAT(exchange(post(R"({"jsonrpc":"2.0","id":3,"method":"ping"})")),
                testing::StartsWith("HTTP/1.1 503"));
    held.release_all();
    for (auto& answer : running) {
        EXPECT_THAT(answer.get(), testing::HasSubstr(R"("text":"let go")"));
    }
}

// The size of the whole answer whose start is `answer`, once its head has come.
std::optional<std::size_t> answer_size(const std::string& answer) {
    const std::string_view field = "Content-Length: ";
    auto head_end = answer.find("\r\n\r\n");
    auto at = answer.find(field);
    if (head_end == std::string::npos || at == std::string::npos || at > head_end) {
        return std::nullopt;
    }
    return head_end + 4 + std::stoul(answer.substr(at + field.size()));
}

// The lines of the log that tell of an answer cut off.
std::vector<std::string> cut_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> cut;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(cut),
                 [](const std::string& line) { return line.find("cut off") != std::string::npos; });
    return cut;
}

// A client that takes nothing of its answer is closed once the request's time has passed
// without progress, however large the answer, and the cut is logged. The other two places are
// held by calls still running, so a ping is answered only once that client has given up its
// place, which it keeps while its answer is written.
TEST_F(McpServerTest, AClientThatTakesNothingOfALargeAnswerIsClosedAndTheCutLogged) {
    turn(true);
    asio::io_context io;
    auto stalled = ask_for_large_answer(io);
    std::string answer(16384, '\0');
    answer.resize(stalled.read_some(asio::buffer(answer))); // the answer's write has begun
    auto running = holding_calls(2);
    ASSERT_TRUE(held.wait_started(2));
    EXPECT_THAT(ping_once_a_place_is_free(true), testing::StartsWith("HTTP/1.1 200 OK"));
    // What is left for it ends short of its answer.
    boost::system::error_code ec;
    asio::read(stalled, asio::dynamic_buffer(answer), ec);
    auto whole = answer_size(answer);
    ASSERT_TRUE(whole) << answer.substr(0, 200);
    EXPECT_LT(answer.size(), *whole);
    // Logged once, before the place was given back: with what the system took of the answer,
    // which is at least what the client read, and the whole answer's size.
    auto cut = cut_lines(log.lines());
    ASSERT_EQ(cut.size(), 1u) << testing::PrintToString(log.lines());
    std::smatch bytes;
    ASSERT_TRUE(std::regex_match(
        cut[0], bytes,
        std::regex(
            R"(mcp: the client took none of its answer for 0\.3 s; cut off after (\d+) of (\d+) bytes)")))
        << cut[0];
    const auto sent = std::stoull(bytes[1].str());
    const auto size = std::stoull(bytes[2].str());
    EXPECT_EQ(size, *whole);
    EXPECT_GE(sent, answer.size());
    EXPECT_LT(sent, size);
    held.release_all();
    for (auto& done : running) {
        EXPECT_THAT(done.get(), testing::HasSubstr(R"("text":"let go")"));
    }
}

// Reads `piece.size()` bytes, fewer at the end of the stream (with `ec` set); none when they
// have not come within two minutes (the first come once the answer is made, which takes a
// busy sanitizer build tens of seconds).
std::optional<std::size_t> read_piece(asio::io_context& io, tcp::socket& socket,
                                      std::vector<char>& piece, boost::system::error_code& ec) {
    std::optional<std::size_t> got;
    asio::async_read(socket, asio::buffer(piece),
                     [&](boost::system::error_code error, std::size_t n) {
                         ec = error;
                         got = n;
                     });
    io.restart();
    io.run_for(std::chrono::minutes(2));
    if (!got) {
        boost::system::error_code ignored;
        socket.close(ignored);
        io.restart();
        io.run(); // the read ends, aborted, before what it writes into goes
        return std::nullopt;
    }
    return got;
}

// A busy client takes a large answer a little at a time, for much longer in all than a
// request's time, with progress all the way: it gets all of it, since its time counts from its
// last progress. The endpoint's time moves only when the client has taken another piece, by
// a small part of a request's time, so the pace is the same whatever the machine's speed. The
// endpoint sees the client's progress once the system has room for more of the answer, so it
// lags the client by what the system's buffers between the two hold and a piece of the write:
// far less than the nearly 5 MiB that the client takes in a request's time.
TEST_F(McpServerTest, AClientThatTakesALargeAnswerSlowlyGetsAllOfIt) {
    turn(true);
    asio::io_context io;
    auto socket = ask_for_large_answer(io);
    constexpr int pieces_in_a_request_time = 300;
    std::string answer;
    std::vector<char> piece(16384);
    boost::system::error_code ec;
    const auto started = clock->now();
    while (!ec) {
        auto got = read_piece(io, socket, piece, ec);
        ASSERT_TRUE(got) << "no more of the answer came after " << answer.size() << " bytes";
        answer.append(piece.data(), *got);
        if (!ec) {
            clock->advance(std::chrono::microseconds(request_time) / pieces_in_a_request_time);
        }
    }
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_GT(clock->now() - started, 2 * request_time) << "the reading was not slow";
    auto whole = answer_size(answer);
    ASSERT_TRUE(whole) << answer.substr(0, 200);
    EXPECT_THAT(cut_lines(log.lines()), testing::IsEmpty());
    ASSERT_EQ(answer.size(), *whole) << "the answer was cut";
    EXPECT_THAT(answer.substr(answer.size() - 100),
                testing::EndsWith(R"("type":"text"}],"isError":false}})"));
}

// Holds every thread of a runtime's pool until it is let go.
class HeldPool {
public:
    HeldPool(platform::Runtime& runtime, int threads) : held_(let_go_.get_future().share()) {
        for (int i = 0; i < threads; ++i) {
            runtime.post([held = held_] { held.wait(); });
        }
    }
    ~HeldPool() { let_go(); }
    void let_go() {
        if (!gone_) {
            gone_ = true;
            let_go_.set_value();
        }
    }

private:
    std::promise<void> let_go_;
    std::shared_future<void> held_;
    bool gone_ = false;
};

TEST_F(McpServerTest, LargeBodiesWaitTheirTurnOnThePoolAndTheLineIsBounded) {
    turn(true);
    // Parsed one at a time, one more in line: of three large bodies sent while the pool is
    // busy, one finds the line full.
    const std::string large =
        post(fmt::format(R"([{{"jsonrpc":"2.0","id":1,"method":"ping","params":{{"pad":"{}"}}}}])",
                         std::string(10000, 'x')));
    HeldPool pool(runtime, 2);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> answers;
    std::vector<std::future<void>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::async(std::launch::async, [&] {
            auto answer = exchange(large);
            std::lock_guard guard(lock);
            answers.push_back(std::move(answer));
            changed.notify_all();
        }));
    }
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(
            changed.wait_for(guard, std::chrono::seconds(10), [&] { return !answers.empty(); }));
        // Nothing is parsed while the pool is held, so the first answer is the refusal.
        EXPECT_EQ(answers.at(0), "HTTP/1.1 503 Service Unavailable\r\nContent-Length: "
                                 "0\r\nConnection: close\r\n\r\n");
    }
    // The I/O thread serves the rest meanwhile: a small body needs no pool.
    EXPECT_THAT(exchange(post(R"({"jsonrpc":"2.0","id":9,"method":"ping"})")),
                testing::EndsWith(R"({"id":9,"jsonrpc":"2.0","result":{}})"));
    pool.let_go();
    for (auto& client : clients) {
        client.get();
    }
    ASSERT_EQ(answers.size(), 3u);
    for (int i = 1; i < 3; ++i) {
        EXPECT_THAT(answers[i], testing::EndsWith(R"([{"id":1,"jsonrpc":"2.0","result":{}}])"));
    }
}

// A client gone while its body waits its turn: whether its connection broke, or it closed it as
// a client that gives up does (which ends its sending first, as a client that waits for its
// answer may also do).
TEST_F(McpServerTest, ALargeBodyWhoseClientHasGoneGivesItsPlaceInTheLineToTheNext) {
    turn(true);
    for (bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "the connection broke" : "the connection was closed");
        const std::string large = post(
            fmt::format(R"([{{"jsonrpc":"2.0","id":1,"method":"ping","params":{{"pad":"{}"}}}}])",
                        std::string(10000, 'x')));
        HeldPool pool(runtime, 2);
        // Three large bodies while nothing is parsed: one takes the turn, one the place in line,
        // and the third is refused, which shows the line full.
        asio::io_context io;
        std::vector<tcp::socket> clients;
        std::vector<std::string> answers(3);
        int refused = -1;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(open_connection(io));
            asio::write(clients.back(), asio::buffer(large));
        }
        for (int i = 0; i < 3; ++i) {
            asio::async_read(clients[i], asio::dynamic_buffer(answers[i]),
                             [&refused, i](boost::system::error_code, std::size_t) {
                                 if (refused < 0) {
                                     refused = i;
                                 }
                             });
        }
        while (refused < 0 && io.run_one() > 0) {
        }
        ASSERT_GE(refused, 0);
        EXPECT_THAT(answers[refused], testing::StartsWith("HTTP/1.1 503"));
        // The other two go.
        for (int i = 0; i < 3; ++i) {
            if (i != refused) {
                if (reset) {
                    clients[i].set_option(asio::socket_base::linger(true, 0));
                }
                clients[i].close();
            }
        }
        // Answered on the I/O thread after it has seen them go.
        EXPECT_THAT(exchange(post(R"({"jsonrpc":"2.0","id":8,"method":"ping"})")),
                    testing::EndsWith(R"({"id":8,"jsonrpc":"2.0","result":{}})"));
        // Another client's large body is taken, and answered once the pool is free again: had
        // theirs been parsed still, it would find the line full.
        auto later = open_connection(io);
        asio::write(later, asio::buffer(large));
        EXPECT_THAT(exchange(post(R"({"jsonrpc":"2.0","id":9,"method":"ping"})")),
                    testing::EndsWith(R"({"id":9,"jsonrpc":"2.0","result":{}})"));
        pool.let_go();
        std::string answer;
        boost::system::error_code ec;
        asio::read(later, asio::dynamic_buffer(answer), ec);
        EXPECT_THAT(answer, testing::EndsWith(R"([{"id":1,"jsonrpc":"2.0","result":{}}])"));
    }
}

} // namespace
