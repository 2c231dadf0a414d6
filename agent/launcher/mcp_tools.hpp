#pragma once
// The four tools that AI apps call through the MCP endpoint: get_status, search_actions,
// run_action and save_custom_command, and the two steps they share, choosing the host and
// turning an action id into the item to run.
#include "agent/core/pool_line.hpp"
#include "agent/launcher/launcher_state.hpp"
#include "agent/launcher/mcp_catalog.hpp"
#include "agent/launcher/mcp_protocol.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::launcher {

inline constexpr std::chrono::milliseconds project_index_wait{300};

// What AI apps may hand the tools, far beyond any real use: a flood of large names, steps and
// queries would otherwise hold the pool and the main thread (the bar lists every custom
// command) for seconds. Each is refused with an error that names it. The longest name is
// custom_command_name_characters.
struct McpToolBounds {
    std::size_t query_characters = 200;
    std::size_t query_words = 16;
    // The kinds a search names (each app has a dozen), and an action's id (a template's holds its
    // file's full path), to run or as a step. An id past its bound is named by its beginning.
    std::size_t kinds = 32;
    std::size_t id_characters = 4096;
    std::size_t steps = 100;
    // Custom commands in all, the new one among them, and what they take as JSON.
    std::size_t commands = 1000;
    std::size_t commands_bytes = 1 << 20;
};

// The error of a call that finds the tools' line full.
inline constexpr std::string_view mcp_busy_text =
    "ZILK is busy with other calls from AI apps; try again in a moment.";

struct McpToolContext {
    Launcher launcher;
    // Milliseconds since 1970 and four random base-36 characters, for new command ids.
    std::function<int64_t()> now_ms;
    std::function<std::string()> id_suffix;
    // The hosts' catalogues as searches last prepared them, shared by the context's copies.
    std::shared_ptr<McpCatalogCache> catalogs = std::make_shared<McpCatalogCache>();
    // Where the calls' work over a host's catalogue runs (a search, the steps of a command to
    // save, the action to run): none runs it at once, on the thread of the call.
    std::shared_ptr<core::PoolLine> line;
    McpToolBounds bounds;
};

// The tools context of the running agent: the system's time and a random suffix.
McpToolContext mcp_tool_context(Launcher launcher);

// Runs the named tool; `done` is called once, from a thread of the runtime or the clock. Work
// for a client that `gone` says has gone ends early, answered with an error nobody reads.
void call_mcp_tool(const McpToolContext& context, const std::string& name, const Json& arguments,
                   std::function<void(Result<Json>)> done, McpClientGone gone = nullptr);

// What a search asks for: its query, read and bounded, and the most results it wants.
struct McpSearchRequest {
    McpQuery query;
    std::size_t limit = 25;
};
Result<McpSearchRequest> read_search_request(const Json& arguments, const McpToolBounds& bounds);

// What search_actions answers once its wait for a project index is over: the matches of the
// query in the host's catalogue. `given_up` as search_mcp_catalog takes it.
Json search_actions_answer(const McpToolContext& context, const McpSearchRequest& request,
                           HostApp host, const std::function<bool()>& given_up = {});

// "premiere" or "aftereffects".
std::string_view mcp_app_name(HostApp app);

// The host a call goes to: the one named (several spellings), or without a name the only one
// connected, or the target host when both are.
Result<HostApp> resolve_mcp_app(const plugins::BridgeState& bridge, const LauncherTarget& target,
                                const Json& app);

// The item to run for an action id: a pause, a key chord, or an entry of the host's catalogue,
// with the value and options the call gave.
Result<Json> resolve_mcp_action(const LauncherCore& core, const Json& launcher_section,
                                HostApp host, std::string_view id, const Json& value,
                                const Json& options);
// The same with the host's catalogue at hand (as McpCatalogCache prepares it): for the steps of
// a command, which share one.
Result<Json> resolve_mcp_action(const std::vector<PreparedMcpEntry>& catalog, HostApp host,
                                std::string_view id, const Json& value, const Json& options);

// "c", the time in base 36 and the suffix.
std::string mcp_command_id(int64_t ms, std::string_view suffix);

// A float as Rust-like readers take it: sign, digits, fraction, exponent, inf, infinity, nan.
bool reads_as_float(std::string_view text);

// The number in its shortest form that reads back the same, never with an exponent.
std::string shortest_fixed(double value);

} // namespace zilk::launcher
