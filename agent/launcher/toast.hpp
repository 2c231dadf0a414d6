#pragma once
// The toast: a small note over the host window that tells what a run did. The agent builds its
// payload and places its window; the page writes the text, fades it in and out, and asks to be
// hidden. Only the newest toast counts: each takes the next number, and older numbers are
// ignored on both sides.
#include "agent/launcher/launcher_state.hpp"
#include "agent/launcher/run_item.hpp"
#include "platform/desktop.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"

#include <string>
#include <vector>

namespace zilk::launcher {

inline constexpr std::string_view toast_window_label = "toast";

// The `toast` object of the `launcher` settings section; wrong types fall back, numbers are
// clamped.
struct ToastSettings {
    bool enabled = true;
    bool failures = true;
    std::string position = "top";
    double opacity = 85; // 40..100
    double size = 100;   // 75..150
    double duration = 2; // 1..10
};
ToastSettings read_toast_settings(const Json& launcher_section);

// A run error becomes {ok: false, error}.
Json toast_result(const Result<Json>& outcome);
// Whether the settings let this run's outcome be shown.
bool result_toast_wanted(const ToastSettings& settings, const Json& result);
Json item_toast_payload(uint64_t seq, const Json& item, const Json& result, HostApp app,
                        const ToastSettings& settings);
Json waiting_toast_payload(uint64_t seq, HostApp app, const Json& item,
                           const ToastSettings& settings);
// The update notice as a text toast: it stays at least 5 seconds whatever the setting.
Json notice_toast_payload(uint64_t seq, const std::string& text, const ToastSettings& settings);

// Where a toast of `width` by `height` logical pixels goes against `reference` (physical).
struct ToastPlacement {
    shell::Point position;
    shell::Size size;
};
ToastPlacement place_toast(const platform::ScreenRect& reference, double scale, double width,
                           double height, std::string_view position);

// The item toast of a finished run, placed against the window and naming the host the run
// went to.
void show_result_toast(const shell::AppHandle& app, const Launcher& launcher,
                       const RunTarget& target, const Json& item, const Result<Json>& outcome);
void hide_toast(const shell::AppHandle& app);
// The notice of products updated since the last run, over the Premiere Pro window, else the
// After Effects one, else the primary monitor.
void show_update_notice(const shell::AppHandle& app, const Launcher& launcher,
                        const std::string& text);

// `toast_place`, `toast_hide`, `toast_preview`.
std::vector<shell::Command> toast_commands();

} // namespace zilk::launcher
