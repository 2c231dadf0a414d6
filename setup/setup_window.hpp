#pragma once
// The setup program's one window and what it hands its window shell.
#include "platform/runtime.hpp"
#include "setup/setup_state.hpp"
#include "shell/app.hpp"
#include "shell/shell_context.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zilk::setup {

inline constexpr std::string_view window_label = "setup";

// How long the page may take to show the window (`setup_ready`) before the program gives up
// on it: a cold start of the web view takes a few seconds on a slow machine.
inline constexpr std::chrono::seconds page_ready_limit{20};

// The page's files (setup/web), packed when the program is built.
shell::CarriedPages carried_pages();

shell::ShellContext setup_context();
shell::ShellConfig setup_shell_config();

// The window's options: hidden until the page calls `setup_ready`, its web view's storage in
// `webview` of the program's own temporary folder.
shell::WindowOptions setup_window_options(const SetupState& state);

// The set-up step: makes the window, squares its corners and gives the page its time.
Result<void> create_setup_window(const shell::AppHandle& app,
                                 const std::shared_ptr<SetupState>& state);

// Ends the window's run because its page cannot be shown; the first reason counts. From then
// on the installer is the wizard's, unless the page has started an install already. Main
// thread.
void give_up_on_page(const shell::AppHandle& app, SetupState& state, std::string reason);

// How the window's run ended: its page closed it, or the page could not be shown, and why.
struct WindowRun {
    std::optional<std::string> page_failure;
    // When the page started an install: whether its last one succeeded. After a page failure
    // the wizard does not run then.
    std::optional<bool> page_install = std::nullopt;
};

// Runs the window until the page closes it or turns out not to show; why it could not start.
// The page commands and the shell's handlers share the state; the page's time limit holds it
// weakly, since it may fall due after the run.
Result<WindowRun> run_setup_ui(std::shared_ptr<SetupState> state);

} // namespace zilk::setup
