#pragma once
// Running one catalogue item in a host: a menu command sent to the host's window, a pause, a
// key chord typed into the host, or an `exec` request to the host's Launcher plug-in. A run
// ends with the answer object (an `ExecResult`) or with an error text that the caller shows.
#include "agent/core/host_app.hpp"
#include "agent/launcher/launcher_core.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/desktop.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zilk::launcher {

using RunDone = std::function<void(Result<Json>)>;

inline constexpr std::chrono::seconds exec_timeout{180};
inline constexpr std::chrono::seconds reset_targets_timeout{5};
inline constexpr std::chrono::milliseconds longest_wait{60000};
inline constexpr std::chrono::minutes menu_send_timeout{10};

// What a run acts on. Taken once when the run starts, so every request and step of the run goes
// to the same host even when the target changes meanwhile.
struct RunTarget {
    HostApp app = HostApp::Premiere;
    platform::Window window;
};

struct RunContext {
    std::shared_ptr<LauncherCore> core;
    RunTarget target;
    // Who asked for the run: the user's own runs keep room of their own in a host window's
    // line, whatever AI apps' runs hold there.
    core::Asker asker = core::Asker::user;
    // The preset record under a key of the presets index; none when it is not indexed. Without
    // one, the core's stored presets are looked up.
    std::function<std::optional<Json>(std::string_view key)> lookup_preset;
    // The `launcher` settings section, read when a custom command starts.
    std::function<Json()> launcher_section;
};

// ---- pure parts
// The `ExecResult` the agent writes for its own runs.
Json exec_result(bool ok, uint64_t applied, std::optional<std::string> error = std::nullopt);
// An optional "+" then digits, within 64 bits; anything else is 0.
uint64_t read_wait_ms(const Json& item);
// An optional "+" then digits, within 32 bits; none for anything else and for 0.
std::optional<uint32_t> read_menu_id(std::string_view text);
// The extension that a doubled name repeats, or none when the last component has none usable.
std::optional<std::string> doubled_extension(const std::filesystem::path& path);
// Which host an item belongs to; none for either.
std::optional<HostApp> item_host_app(const Json& item);
std::string item_log_name(const Json& item);

// ---- runs; `done` is called once, from a runtime or clock thread
// One item, a custom command's step when `wait` is true (a menu command then waits for the host).
void execute_item(const RunContext& context, Json item, Json mods, bool wait, RunDone done);
// A custom command's steps, one after the other, all in the run's target.
void run_custom_command(const RunContext& context, const Json& item, Json mods, RunDone done);
// The entry point of every caller.
void run_bar_item(const RunContext& context, Json item, Json mods, RunDone done);

// The answer's `renameDoubleExtension` follow-ups, tried over about five seconds each; `done`
// is called when all are finished.
void apply_result_follow_ups(Clock& clock, const Json& answer, std::function<void()> done);

// The array of the Premiere plug-in's reset targets, or the bridge's error text.
void bar_reset_targets(const std::shared_ptr<LauncherCore>& core, HostApp target, RunDone done);

} // namespace zilk::launcher
