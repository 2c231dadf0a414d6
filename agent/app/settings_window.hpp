#pragma once
// The settings window: made on the first request, brought forward (and switched to a section)
// while it exists, gone when the user closes it.
#include "agent/hostinput/hotkeys.hpp"
#include "shell/app.hpp"

#include <memory>
#include <optional>
#include <string>

namespace zilk::app {

inline constexpr std::string_view settings_window_label = "settings";

// The script that tells the settings page which section to show first.
std::string settings_tab_script(const std::optional<std::string>& section);

// The settings window's key-menu handler: while the hotkeys are paused for a recording it
// swallows the window menu's keys and hands Alt+Space to the page as "record-chord".
bool forward_recorded_alt_space(const shell::AppHandle& app,
                                const hostinput::HotkeyService* hotkeys, bool space);

// From the main thread or any other; failures are logged, never reported. The window's
// handlers follow `hotkeys` (none where no hotkeys run) without keeping them.
void open_settings_window(const shell::AppHandle& app,
                          std::weak_ptr<hostinput::HotkeyService> hotkeys,
                          std::optional<std::string> section);

} // namespace zilk::app
