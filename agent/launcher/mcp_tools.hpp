#pragma once
// The four tools that AI apps call through the MCP endpoint: get_status, search_actions,
// run_action and save_custom_command, and the two steps they share, choosing the host and
// turning an action id into the item to run.
#include "agent/launcher/launcher_state.hpp"
#include "agent/launcher/mcp_catalog.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zilk::launcher {

inline constexpr std::chrono::milliseconds project_index_wait{300};

struct McpToolContext {
    Launcher launcher;
    // Milliseconds since 1970 and four random base-36 characters, for new command ids.
    std::function<int64_t()> now_ms;
    std::function<std::string()> id_suffix;
    // The hosts' catalogues as searches last prepared them, shared by the context's copies.
    std::shared_ptr<McpCatalogCache> catalogs = std::make_shared<McpCatalogCache>();
};

// The tools context of the running agent: the system's time and a random suffix.
McpToolContext mcp_tool_context(Launcher launcher);

// Runs the named tool; `done` is called once, from a thread of the runtime or the clock.
void call_mcp_tool(const McpToolContext& context, const std::string& name, const Json& arguments,
                   std::function<void(Result<Json>)> done);

// What search_actions answers once its wait for a project index is over: the matches of the
// arguments' query in the host's catalogue.
Json search_actions_answer(const McpToolContext& context, const Json& arguments, HostApp host);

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

// "c", the time in base 36 and the suffix.
std::string mcp_command_id(int64_t ms, std::string_view suffix);

// A float as Rust-like readers take it: sign, digits, fraction, exponent, inf, infinity, nan.
bool reads_as_float(std::string_view text);

// The number in its shortest form that reads back the same, never with an exponent.
std::string shortest_fixed(double value);

} // namespace zilk::launcher
