#pragma once
// The command bar's window: made hidden at start-up, shown by the bar's chord over the host in
// front, hidden again by the chord, Escape, a run, or the focus going to another program.
#include "agent/hostinput/host_windows.hpp"
#include "agent/launcher/launcher_state.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace zilk::launcher {

inline constexpr std::string_view bar_window_label = "bar";
// A blur this soon after the show may be the host or the system still handing the focus
// around; the bar looks again at `bar_blur_recheck` after the show.
inline constexpr std::chrono::milliseconds bar_blur_grace{300};
inline constexpr std::chrono::milliseconds bar_blur_recheck{350};

// Without `with_page` the window carries no page: for the window tests under Wine, where no web
// view runtime runs and a window with a page cannot be made. The window's handlers keep weak
// handles to the shell and the Launcher.
Result<void> build_bar_window(const shell::AppHandle& app,
                              const std::shared_ptr<const Launcher>& launcher,
                              bool with_page = true);

// The bar's chord: hides an open bar (giving the host its focus back), otherwise shows the bar
// over the host in front. Answers whether it showed the bar.
bool toggle_bar(const shell::AppHandle& app, const Launcher& launcher,
                const hostinput::WindowTarget& target);

// With `restore`, the target host window becomes the foreground window again. Any thread.
void hide_bar(const shell::AppHandle& app, const Launcher& launcher, bool restore);
// The same for the page commands, with the Launcher registered in the shell; without it the
// bar is only hidden.
void hide_bar(const shell::AppHandle& app, bool restore);

void on_bar_window_event(const shell::AppHandle& app,
                         const std::shared_ptr<const Launcher>& launcher,
                         const shell::WindowEvent& event);
// Main thread, at the end of the grace period of the show at `shown`.
void hide_bar_if_foreground_lost(const shell::AppHandle& app, const Launcher& launcher,
                                 int64_t shown);

// Resizes the bar about its horizontal centre; with `save`, keeps the size in the settings,
// whose file is written off the caller's thread.
void bar_resize(const shell::AppHandle& app, const Launcher& launcher, double width, double height,
                bool save);

// `bar_close`, `bar_resize`.
std::vector<shell::Command> bar_commands();

} // namespace zilk::launcher
