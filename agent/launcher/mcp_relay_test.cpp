#include "agent/launcher/mcp_relay.hpp"
#include "platform/test_data_folder.hpp"

#include <gtest/gtest.h>
#include <vector>

using namespace zilk;
using platform::TcpFailure;

TEST(McpRelay, RequestCarriesTheLineWithItsExactHead) {
    std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    ASSERT_EQ(ping.size(), 40u);
    EXPECT_EQ(launcher::mcp_http_request(ping),
              "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:47152\r\nContent-Type: application/json\r\n"
              "Accept: application/json, text/event-stream\r\nContent-Length: 40\r\n"
              "Connection: close\r\n\r\n" +
                  ping);
}

TEST(McpRelay, BlankLinesReachNobody) {
    int calls = 0;
    launcher::McpExchange exchange =
        [&](std::string_view) -> std::expected<std::string, TcpFailure> {
        ++calls;
        return "HTTP/1.1 200 OK\r\n\r\n{}";
    };
    for (auto line : {"", " \t ", "\xC2\xA0\xE3\x80\x80"}) {
        EXPECT_EQ(launcher::answer_mcp_line(line, exchange), std::nullopt);
    }
    EXPECT_EQ(calls, 0);
    // Any other line goes out whole, white space at its ends included.
    std::string sent;
    exchange = [&](std::string_view request) -> std::expected<std::string, TcpFailure> {
        sent = request;
        return "";
    };
    (void)launcher::answer_mcp_line(" {} ", exchange);
    EXPECT_TRUE(sent.ends_with("Content-Length: 4\r\nConnection: close\r\n\r\n {} ")) << sent;
}

TEST(McpRelay, AnswersFromTheEndpoint) {
    struct Case {
        const char* received;
        std::optional<std::string> answer;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n {\"a\":1} \r\n\r\n", "{\"a\":1}"},
        {"HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n", std::nullopt},
        {"HTTP/1.1 202 Accepted\r\n\r\n{\"ignored\":true}", std::nullopt},
        {"HTTP/1.1 400 Bad Request\r\n\r\n{\"error\":\"not JSON\"}", "{\"error\":\"not JSON\"}"},
        {"HTTP/1.1  403\tForbidden\r\n\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", std::nullopt},
        {"", std::nullopt},
        {"HTTP/1.1 200 OK\r\n\r\n{\"t\":\"\xFF\"}", "{\"t\":\"\xEF\xBF\xBD\"}"},
    };
    for (const auto& c : cases) {
        launcher::McpExchange exchange = [&](std::string_view) {
            return std::expected<std::string, TcpFailure>(c.received);
        };
        EXPECT_EQ(launcher::answer_mcp_line(R"({"jsonrpc":"2.0","id":1,"method":"x"})", exchange),
                  c.answer)
            << c.received;
    }
}

TEST(McpRelay, AnswersItselfWhenNothingListens) {
    test::DataFolderScope scope;
    launcher::McpExchange refused = [](std::string_view) -> std::expected<std::string, TcpFailure> {
        return std::unexpected(TcpFailure{true, "Connection refused (os error 111)"});
    };
    struct Case {
        const char* line;
        std::optional<std::string> answer;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":"a","method":"nope"})",
         R"({"error":{"code":-32601,"message":"unknown method nope"},"id":"a","jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(launcher::answer_mcp_line(c.line, refused), c.answer) << c.line;
    }
}

TEST(McpRelay, OtherFailuresAnswerRequestsWithAnError) {
    launcher::McpExchange reset = [](std::string_view) -> std::expected<std::string, TcpFailure> {
        return std::unexpected(TcpFailure{false, "Connection reset by peer (os error 104)"});
    };
    struct Case {
        const char* line;
        std::optional<std::string> answer;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":7,"method":"ping"})",
         R"j({"error":{"code":-32603,"message":"cannot reach ZILK: Connection reset by peer (os error 104)"},"id":7,"jsonrpc":"2.0"})j"},
        {R"({"id":null})",
         R"j({"error":{"code":-32603,"message":"cannot reach ZILK: Connection reset by peer (os error 104)"},"id":null,"jsonrpc":"2.0"})j"},
        {R"({"jsonrpc":"2.0","method":"ping"})", std::nullopt},
        {R"([{"id":1}])", std::nullopt},
        {"{", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(launcher::answer_mcp_line(c.line, reset), c.answer) << c.line;
    }
}

TEST(McpRelay, TrimsMultiByteWhiteSpaceAtBothEnds) {
    // U+2028 and U+3000 around a text that itself begins and ends in multi-byte characters.
    launcher::McpExchange exchange =
        [](std::string_view) -> std::expected<std::string, TcpFailure> {
        return "HTTP/1.1 200 OK\r\n\r\n\xE2\x80\xA8 \xC3\xA9{}\xE3\x81\x82\xE3\x80\x80\xC2\xA0\n";
    };
    EXPECT_EQ(launcher::answer_mcp_line("{}", exchange), "\xC3\xA9{}\xE3\x81\x82");
}

namespace {
// Runs the relay over `chunks` of input; answers what it printed and the lines it sent.
struct RelayRun {
    std::string output;
    std::vector<size_t> sent_sizes; // the Content-Length of each request
    int code = -1;
};

RelayRun relay(std::vector<std::string> chunks) {
    RelayRun run;
    size_t next = 0;
    launcher::McpStreams streams{
        [&]() -> Result<std::string> { return next < chunks.size() ? chunks[next++] : ""; },
        [&](std::string_view bytes) {
            run.output += bytes;
            return true;
        }};
    launcher::McpExchange exchange =
        [&](std::string_view request) -> std::expected<std::string, TcpFailure> {
        auto head_end = request.find("\r\n\r\n");
        run.sent_sizes.push_back(request.size() - head_end - 4);
        return "HTTP/1.1 200 OK\r\n\r\n{\"n\":" + std::to_string(run.sent_sizes.size()) + "}";
    };
    run.code = launcher::relay_mcp_lines(streams, exchange);
    return run;
}
} // namespace

TEST(McpRelay, LinesOverTheLargestSizeAreSkippedWithoutAnAnswer) {
    const size_t cap = launcher::largest_mcp_line;
    std::string at_cap(cap, ' ');
    at_cap.front() = '{';
    at_cap.back() = '}';
    std::string over_cap = at_cap + " ";
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::vector<size_t> sent;
        std::string output;
    } cases[] = {
        {"at the cap, with CRLF", {at_cap + "\r\n{}\n"}, {cap, 2}, "{\"n\":1}\n{\"n\":2}\n"},
        {"over the cap", {over_cap + "\n{}\n"}, {2}, "{\"n\":1}\n"},
        {"over the cap with CRLF", {over_cap + "\r\n{}\n"}, {2}, "{\"n\":1}\n"},
        {"over the cap in small pieces",
         {over_cap.substr(0, 1000), over_cap.substr(1000, cap - 1000), over_cap.substr(cap) + "\n",
          "{}"},
         {2},
         "{\"n\":1}\n"},
        {"over the cap, last and without a line feed", {"{}\n", over_cap}, {2}, "{\"n\":1}\n"},
    };
    for (const auto& c : cases) {
        auto run = relay(c.chunks);
        EXPECT_EQ(run.code, 0) << c.what;
        EXPECT_EQ(run.sent_sizes, c.sent) << c.what;
        EXPECT_EQ(run.output, c.output) << c.what;
    }
}
