#pragma once
#include "base/result.hpp"
#include "setup/setup_window.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace zilk::setup {

// The program: the window, or the carried installer run with this command line. Answers the
// process's exit code.
int setup_main();

// What the entry does once it has chosen the window, as parts a test can stand in for.
struct WindowPath {
    std::function<Result<WindowRun>()> run_window;
    // The carried installer with the program's own arguments, which show its wizard; removes
    // the temporary folder.
    std::function<Result<std::uint32_t>()> run_installer;
    std::function<void()> remove_temp_folder;
    std::function<void(const std::string& line)> log;
    // A message the user sees: this program has no console.
    std::function<void(const std::string& text)> tell_user;
};

// Runs the window. When it cannot start or its page cannot be shown, the installer runs with
// its own wizard instead, so an install stays possible; only when that cannot run either does
// the user see "error while starting ZILK Setup". A page that had started an install before it
// failed keeps it: no wizard runs, and the exit code says whether that install succeeded.
// Answers the exit code.
int window_or_wizard(const WindowPath& path);

} // namespace zilk::setup
