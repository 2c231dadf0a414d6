#pragma once
// The MCP endpoint's HTTP side without the sockets: reading one request from the bytes as they
// arrive, the checks a request passes before its body is looked at, and the answer's bytes.
#include "base/json.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zilk::launcher {

inline constexpr std::size_t largest_mcp_head = 65536;
inline constexpr std::size_t largest_mcp_body = 4194304;

struct McpHttpRequest {
    std::string method;
    std::string path;                           // the target without its query
    std::map<std::string, std::string> headers; // lower-cased names; the last of a name wins
    std::string body;

    const std::string* header(const std::string& name) const;
};

// Reads one request: the request line, the header lines and a body of `content-length` bytes.
class McpRequestReader {
public:
    enum class Status { reading, done, failed };

    // Takes bytes from the peer; answers how many it used (the rest belong to nothing: there is
    // one request per connection).
    std::size_t feed(std::string_view bytes);
    // The peer closed its sending side.
    void finish();

    Status status() const { return status_; }
    // The failure's text, answered with 400.
    const std::string& error() const { return error_; }
    McpHttpRequest& request() { return request_; }

private:
    void take_line(std::string_view line);
    void fail(std::string text);

    Status status_ = Status::reading;
    std::string error_;
    McpHttpRequest request_;
    bool in_head_ = true;
    bool first_line_ = true;
    std::size_t head_bytes_ = 0;
    std::string line_;
    std::size_t body_length_ = 0;
};

// An optional "+" then decimal digits within 64 bits; none for anything else.
std::optional<uint64_t> read_content_length(std::string_view text);

// Whether a `host` or `origin` value names this computer's loopback: localhost, 127.0.0.1 or
// [::1], with any port and (for an origin) any scheme.
bool is_loopback_host(std::string_view value);

// The value as the refusal's log line shows it: Some("...") with the log's quoting, which
// escapes what could break the line and cuts a long value short.
std::string debug_form(std::string_view value);

// What the checks before the body decide: none when the request may go on, else the status to
// answer (a refusal from a web page is logged here).
std::optional<int> check_mcp_request(const McpHttpRequest& request);

// The answer's head, for a body of `body_length` bytes.
std::string mcp_http_head(int status, std::size_t body_length);

// The whole answer: head and body.
std::string mcp_http_answer(int status, std::string_view body = {});

// The body of a 400 for a request that could not be read.
std::string mcp_read_failure_body(std::string_view text);

} // namespace zilk::launcher
