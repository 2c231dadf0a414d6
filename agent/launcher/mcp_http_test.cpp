#include "agent/launcher/mcp_http.hpp"

#include "platform/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zilk;
using namespace zilk::launcher;

namespace {

struct Read {
    McpRequestReader::Status status;
    std::string error;
    McpHttpRequest request;
};

// Feeds the bytes in pieces of `piece` bytes, then the end of the stream when `close`.
Read read(std::string_view bytes, bool close = true, size_t piece = 3) {
    McpRequestReader reader;
    for (size_t at = 0; at < bytes.size() && reader.status() == McpRequestReader::Status::reading;
         at += piece) {
        reader.feed(bytes.substr(at, piece));
    }
    if (close) {
        reader.finish();
    }
    return {reader.status(), reader.error(), reader.request()};
}

const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n";

TEST(McpRequestReader, ReadsFailuresByTheirTexts) {
    struct Case {
        std::string bytes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "empty request"},
        {"  \r\n", "empty request"},
        {"POST\r\n\r\n", "no path"},
        {"POST /mcp HTTP/1.1\r\nHost: x\r\n", "bad headers"}, // ends before the blank line
        {"POST /mcp HTTP/1.1\r\nHost: x", "bad headers"},     // a header line cut off
        {head + "Content-Length: 4194305\r\n\r\n", "body too large"},
        {head + "Content-Length: 10\r\n\r\n{}", "early eof"},
        {"POST /mcp HTTP/1.1\r\nX: \xC3\x28\r\n\r\n", "stream did not contain valid UTF-8"},
        {"POST /mcp HTTP/1.1\r\n" + std::string(70000, 'a') + "\r\n\r\n", "bad headers"},
    };
    for (const auto& c : cases) {
        auto r = read(c.bytes);
        EXPECT_EQ(r.status, McpRequestReader::Status::failed) << c.bytes.substr(0, 60);
        EXPECT_EQ(r.error, c.error) << c.bytes.substr(0, 60);
    }
}

TEST(McpRequestReader, ReadsTheHeadAndExactlyTheBodyLength) {
    auto r = read("POST /mcp?x=1 HTTP/1.1\r\nHOST: LOCALHOST:47152 \r\nno colon line\r\n"
                  "X-A: 1\r\nx-a:  2 \r\nContent-Length: +12\r\n\r\n{\"id\":1234}  and more",
                  false);
    ASSERT_EQ(r.status, McpRequestReader::Status::done) << r.error;
    EXPECT_EQ(r.request.method, "POST");
    EXPECT_EQ(r.request.path, "/mcp");
    EXPECT_EQ(*r.request.header("host"), "LOCALHOST:47152");
    EXPECT_EQ(*r.request.header("x-a"), "2");
    EXPECT_EQ(r.request.body, "{\"id\":1234} ");
    EXPECT_EQ(r.request.headers.size(), 3u);

    // A length that is not a number reads no body; so does none.
    for (std::string length : {"abc", "-1", "1 2", "99999999999999999999"}) {
        auto r2 = read(head + "Content-Length: " + length + "\r\n\r\n{}", false);
        ASSERT_EQ(r2.status, McpRequestReader::Status::done) << length;
        EXPECT_EQ(r2.request.body, "") << length;
    }
}

TEST(McpRequestReader, AHeadOfExactlyTheLimitPasses) {
    std::string start = "POST /mcp HTTP/1.1\r\n";
    std::string filler = "X: ";
    size_t room = largest_mcp_head - start.size() - filler.size() - 2 - 2;
    std::string bytes = start + filler + std::string(room, 'a') + "\r\n\r\n";
    ASSERT_EQ(bytes.size(), largest_mcp_head);
    EXPECT_EQ(read(bytes, false, 8192).status, McpRequestReader::Status::done);
    std::string over = start + filler + std::string(room + 1, 'a') + "\r\n\r\n";
    EXPECT_EQ(read(over, false, 8192).error, "bad headers");
}

TEST(McpHost, OnlyLoopbackNamesPass) {
    struct Case {
        std::string_view value;
        bool passes;
    };
    for (auto [value, passes] : std::vector<Case>{
             {"localhost", true},
             {"LOCALHOST:47152", true},
             {"127.0.0.1:80", true},
             {"[::1]:47152", true},
             {"[::1", true},
             {"http://localhost:3000", true},
             {"https://127.0.0.1", true},
             {"127.0.0.2", false},
             {"evil.example", false},
             {"http://localhost.evil.example", false},
             {"null", false},
             {"", false},
             {"[::2]", false},
         }) {
        EXPECT_EQ(is_loopback_host(value), passes) << value;
    }
}

McpHttpRequest post(std::map<std::string, std::string> headers, std::string path = "/mcp",
                    std::string method = "POST") {
    McpHttpRequest request{std::move(method), std::move(path), std::move(headers), "{}"};
    return request;
}

TEST(McpChecks, PathHostOriginMethodAndTypeInThatOrder) {
    test::LogCapture log;
    const std::map<std::string, std::string> json{{"content-type", "application/json"}};
    struct Case {
        McpHttpRequest request;
        std::optional<int> status;
    };
    auto with = [&](std::map<std::string, std::string> extra) {
        extra.insert(json.begin(), json.end());
        return extra;
    };
    const std::vector<Case> cases = {
        {post(json), std::nullopt},
        {post(with({{"host", "localhost:47152"}, {"origin", "http://localhost:5173"}})),
         std::nullopt},
        {post({{"content-type", "Application/JSON; charset=utf-8"}}), std::nullopt},
        {post(json, "/mcp/"), 404},
        {post(with({{"host", "evil.example"}}), "/other"), 404},
        {post(with({{"host", "127.0.0.2"}})), 403},
        {post(with({{"origin", "https://evil.example"}})), 403},
        {post(with({{"origin", "null"}})), 403},
        {post(with({{"origin", "null"}}), "/mcp", "GET"), 403},
        {post(json, "/mcp", "GET"), 405},
        {post(json, "/mcp", "OPTIONS"), 405},
        {post({}), 415},
        {post({{"content-type", "text/plain"}}), 415},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_mcp_request(c.request), c.status)
            << c.request.method << " " << c.request.path;
    }
    EXPECT_THAT(log.lines(),
                testing::ElementsAre("mcp: refused a request from Some(\"127.0.0.2\")",
                                     "mcp: refused a request from Some(\"https://evil.example\")",
                                     "mcp: refused a request from Some(\"null\")",
                                     "mcp: refused a request from Some(\"null\")"));
}

// A refused peer's Origin or Host, whatever it holds and however long, stays on its one line.
TEST(McpChecks, TheLogShowsARefusedValueEscapedAndCut) {
    EXPECT_EQ(debug_form("a\"b\\c\td\x01"), R"(Some("a\"b\\c\td\u0001"))");
    const std::string long_origin = test::hostile_text + std::string(20 * 1024, 'z');
    struct Case {
        std::map<std::string, std::string> headers;
        std::string shown;
    };
    const Case cases[] = {
        {{{"origin", long_origin}, {"host", "127.0.0.1"}}, long_origin},
        {{{"host", test::hostile_text}}, test::hostile_text},
    };
    for (const auto& c : cases) {
        test::LogCapture log;
        EXPECT_EQ(check_mcp_request(post(c.headers)), 403);
        EXPECT_TRUE(log.kept_on_its_line("mcp: refused a request from Some(" +
                                         platform::log_quoted(c.shown) + ")"));
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_LE(lines[0].size(), 100 + platform::outside_text_limit);
    }
}

TEST(McpAnswer, HeadsByStatus) {
    EXPECT_EQ(mcp_http_answer(200, "{}"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: "
                                          "close\r\nContent-Type: application/json\r\n\r\n{}");
    EXPECT_EQ(mcp_http_answer(202), "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: "
                                    "close\r\n\r\n");
    EXPECT_EQ(mcp_http_answer(405), "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: "
                                    "0\r\nConnection: close\r\nAllow: POST\r\n\r\n");
    EXPECT_EQ(mcp_read_failure_body("early eof"), R"({"error":"early eof"})");
}

} // namespace
