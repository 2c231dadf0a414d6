#pragma once
// The Launcher's share of the agent's start-up, when `zilk.launcher` is installed.
#include "agent/launcher/launcher_state.hpp"
#include "shell/app.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace zilk::launcher {

// Builds the core, registers it as the bridge's handler of `zilk.launcher`, loads the usage
// counts and registers the Launcher as managed state. Runs wait on a host through `blocking`
// (the core makes its own without one); `reset_hook_keys` becomes the Launcher's; the usage
// counts are written through `saver` (without one, on the thread that changes them).
std::shared_ptr<Launcher> start_launcher(const shell::AppHandle& app,
                                         std::shared_ptr<plugins::BridgeState> bridge,
                                         std::shared_ptr<core::SettingsStore> settings,
                                         std::shared_ptr<core::BlockingCalls> blocking = nullptr,
                                         std::function<void()> reset_hook_keys = {},
                                         std::shared_ptr<platform::FileSaver> saver = nullptr);

// The toast's window, hidden until a toast places it; it never takes the focus.
Result<void> build_toast_window(const shell::AppHandle& app);

// Whether the window is one of the Launcher's, made at start-up: the bar or the toast.
bool is_launcher_window(std::string_view label);

// Makes the bar or the toast again, closing the old window first: for one whose page failed.
// Main thread.
Result<void> make_launcher_window_again(const shell::AppHandle& app, std::string_view label);

} // namespace zilk::launcher
