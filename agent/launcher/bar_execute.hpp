#pragma once
// The bar's page commands that run items: `bar_execute` and `bar_reset_targets`, and the
// background run with its waiting toast.
#include "agent/launcher/launcher_state.hpp"
#include "agent/launcher/run_item.hpp"
#include "agent/launcher/toast.hpp"
#include "shell/command_table.hpp"

#include <vector>

namespace zilk::launcher {

inline constexpr std::chrono::milliseconds waiting_toast_delay{2500};

// The run's host and window, taken from the target now. Before any bar or hotkey chose a
// window, the host's main window stands in.
RunContext run_context(const Launcher& launcher);

// What one background run tells the user; the agent sends these to the toast page.
struct RunToasts {
    std::function<void(const Json& payload)> show;
    // The outcome of the run, for the result toast.
    std::function<void(const RunTarget& target, const Json& item, const Result<Json>& outcome)>
        result;
};

// Runs the item in the background: a waiting toast after 2.5 seconds, then the result.
void run_bar_execute_task(const Launcher& launcher, Json item, Json mods, RunToasts toasts);

// `answer` is called once with the command's outcome; `hide_bar` hides the bar and gives the
// host its focus back, before a run that does not keep the bar open. The usage file is written
// once the run is on its way, by `write_usage` when given (it is handed the write), else at
// once.
void bar_execute(const Launcher& launcher, Json item, Json mods, bool keep_open, RunToasts toasts,
                 shell::CommandAnswer answer, const std::function<void()>& hide_bar,
                 const std::function<void(std::function<void()>)>& write_usage = nullptr);

// Whether an item of this kind runs as an `exec` request to a plug-in, which nothing of the
// agent's own waits for: not a menu command, a key press, a pause, a custom command or the
// presets item.
bool runs_on_plugin(std::string_view kind);

std::vector<shell::Command> run_commands();

} // namespace zilk::launcher
