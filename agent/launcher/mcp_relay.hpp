#pragma once
// `zilk --mcp`: AI applications that start a program talk MCP over its standard streams, one
// JSON message per line. Each line goes to the running agent's MCP endpoint; when no agent
// listens, the relay answers the line itself.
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

// Relays standard input to standard output until the input ends, a line is not UTF-8 or the
// output fails; answers the exit code, 0.
int run_mcp_relay();

} // namespace zilk::launcher
