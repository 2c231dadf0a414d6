#pragma once
// `zilk --mcp`: AI applications that start a program talk MCP over its standard streams, one
// JSON message per line. Each line goes to the running agent's MCP endpoint; when no agent
// listens, the relay answers the line itself.
#include "base/result.hpp"
#include "platform/tcp.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zilk::launcher {

// One exchange with the endpoint: the request's bytes out, every byte of the answer back.
using McpExchange =
    std::function<std::expected<std::string, platform::TcpFailure>(std::string_view request)>;

// The HTTP request that carries one line to the endpoint.
std::string mcp_http_request(std::string_view line);

// The answer to print for one line (without its line ending), or nothing. Blank lines never
// reach the endpoint.
std::optional<std::string> answer_mcp_line(std::string_view line, const McpExchange& exchange);

// The longest line relayed and the largest endpoint answer taken, both far above any real
// request. A longer line is answered like a line that is not JSON: with nothing.
inline constexpr size_t largest_mcp_line = 4 * 1024 * 1024;
inline constexpr size_t largest_mcp_answer = 16 * 1024 * 1024;

// The relay's two streams.
struct McpStreams {
    std::function<Result<std::string>()> read;   // the next input bytes; empty at the end
    std::function<bool(std::string_view)> write; // one answer line; false when it failed
};

// Relays the input's lines until the input ends, a line is not UTF-8 or the output fails;
// answers the exit code, 0.
int relay_mcp_lines(const McpStreams& streams, const McpExchange& exchange);

// The relay on standard input and output and the agent's endpoint.
int run_mcp_relay();

} // namespace zilk::launcher
