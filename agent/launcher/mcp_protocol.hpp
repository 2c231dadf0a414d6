#pragma once
// The JSON-RPC side of the MCP protocol, shared by the agent's MCP endpoint and the
// standard-input relay that answers for it when no agent runs.
#include "base/json.hpp"
#include "base/result.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zilk::launcher {

inline constexpr uint16_t mcp_port = 47152;

// {"jsonrpc": "2.0", "id": id, "error": {"code": code, "message": message}}.
Json make_rpc_error(const Json& id, int64_t code, std::string_view message);

// How much of a text from outside an error names at most, in characters: enough to tell which
// it is, however long the text.
inline constexpr std::size_t mcp_quoted_characters = 40;

// The head of a text from outside that an error names: the text itself within
// mcp_quoted_characters, else its first characters and "…" within them. Reads no further into
// the text than that.
std::string mcp_quoted_head(std::string_view text);

// The result of "initialize": the client's protocol version when it sent one as text.
Json initialize_result(const Json& params);

// The four tool descriptions, the same on every call.
const Json& list_mcp_tools();

// The texts a tool call gets while no agent runs, by whether AI apps are allowed.
extern const std::string_view agent_not_running_text;
extern const std::string_view ai_apps_off_text;

// general.aiApps from settings.json in the data folder: true only for the boolean true.
bool ai_apps_enabled();

// A "tools/call" request, ready to run: the tool's name ("" when not a text) and its
// arguments (null when absent).
struct McpToolCall {
    Json id;
    std::string name;
    Json arguments;
};

// Set once the client of a tool call has gone (its connection broke): nobody takes the answer
// any more, so the work for it may end.
using McpClientGone = std::shared_ptr<const std::atomic<bool>>;

// Whether a message gets an answer: it is an object with an `id` and a text `method`.
bool expects_mcp_answer(const Json& request);

// Everything of a request but running a tool: nothing to answer (a notification or a
// malformed message), the answer itself, or the tool call to run. The endpoint runs the call
// on its own runtime and finishes it with answer_mcp_tool_call.
std::variant<std::monostate, Json, McpToolCall> prepare_mcp_request(const Json& request);

// The answer to a tool call once its outcome (a value or an error text) is known; logs the
// call as "mcp: {name} {arguments} → {outcome}".
Json answer_mcp_tool_call(const McpToolCall& call, const Result<Json>& outcome);

// What a tool call comes to while no agent runs.
Result<Json> tool_outcome_without_agent();

// Runs one tool by name with its arguments: a value, or an error text for the caller.
using ToolRunner = std::function<Result<Json>(const std::string& name, const Json& arguments)>;

// Answers one JSON-RPC message, or nothing for a notification or a malformed message. With
// no tool runner (no agent), a tool call is answered with the matching text as an error.
std::optional<Json> handle_mcp_request(const Json& request, const ToolRunner& run_tool);

} // namespace zilk::launcher
