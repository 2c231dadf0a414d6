#pragma once
// The updater's place in the agent: the Updater the agent owns, its start-up steps, the update
// link and menu items, the notice of products updated since the last run, and the host monitor.
#include "agent/core/settings_store.hpp"
#include "agent/update/host_monitor.hpp"
#include "agent/update/updater.hpp"
#include "shell/app.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zilk::app {

// What test programs change of the agent: where updates come from and whose signature counts,
// how time passes, and which processes run. The shipped agent passes none of them.
struct AgentOptions {
    std::function<void(update::UpdaterSetup&)> adjust_updater;
    std::shared_ptr<Clock> clock;
    std::function<std::vector<std::string>()> process_names;
};

// The agent's updater, reading the products registry and the agent's settings store, and
// saving update.json through the agent's file saver.
std::shared_ptr<update::Updater> make_agent_updater(const AgentOptions& options,
                                                    std::shared_ptr<core::SettingsStore> settings,
                                                    std::shared_ptr<platform::FileSaver> saver);

// Ends the event loop with the code. Every quit of the agent comes this way: one that finds the
// loop gone leaves the process to the agent's end under way, which ends it once what is in line
// is written. Holds the application weakly, so the updater that keeps it does not keep the
// application alive.
std::function<void(int)> agent_ender(const shell::AppHandle& app);

// Start-up step 3: the application link, the notice of updated products, the periodic checks
// and the notification area's listener.
void start_updater(const shell::AppHandle& app, update::Updater& updater,
                   std::function<void(const Json& status)> tray_listener);

// Start-up step 9: the host monitor, or the log line that --stay turns it off. The monitor is
// handed to the application as managed state; a monitor without its thread is a failure to
// start.
Result<void> start_host_monitor(const shell::AppHandle& app,
                                const std::shared_ptr<update::Updater>& updater,
                                const std::vector<std::string>& arguments,
                                const AgentOptions& options);

// The notice to show as a toast after a connection change: only when a plug-in is connected
// and the Launcher installed; taking it empties the slot, and with the Launcher's toasts
// turned off it is dropped.
std::optional<std::string> take_update_notice(bool plugin_connected, bool launcher_installed,
                                              update::Updater& updater,
                                              const Json& launcher_section);

} // namespace zilk::app
