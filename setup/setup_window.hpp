#pragma once
// The setup program's one window and what it hands its window shell.
#include "agent/core/runtime.hpp"
#include "setup/setup_state.hpp"
#include "shell/app.hpp"
#include "shell/shell_context.hpp"

#include <memory>

namespace zilk::setup {

inline constexpr std::string_view window_label = "setup";

// The page's files (setup/web), packed when the program is built.
shell::CarriedPages carried_pages();

shell::ShellContext setup_context();
shell::ShellConfig setup_shell_config();

// The window's options: hidden until the page calls `setup_ready`.
shell::WindowOptions setup_window_options(const SetupState& state);

// The set-up step: makes the window and squares its corners.
Result<void> create_setup_window(const shell::AppHandle& app, const SetupState& state);

// Runs the window until the page closes it; the exit code, or why it could not start.
Result<int> run_setup_ui(std::shared_ptr<SetupState> state);

} // namespace zilk::setup
