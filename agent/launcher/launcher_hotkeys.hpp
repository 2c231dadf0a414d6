#pragma once
// The Launcher's hotkeys: the bar's chord and one chord per item hotkey of the `launcher`
// settings section, bound in the agent's hotkey table. The bar's chord opens and closes the
// bar; an item hotkey runs its item in the host in front without showing the bar.
#include "agent/hostinput/hotkey_table.hpp"
#include "agent/hostinput/hotkeys.hpp"
#include "agent/launcher/launcher_state.hpp"
#include "agent/launcher/run_item.hpp"
#include "shell/app.hpp"

#include <memory>
#include <string>
#include <vector>

namespace zilk::launcher {

inline constexpr std::string_view default_bar_key = "Alt+Space";

// A Launcher chord holds Ctrl or Alt, or its key is one of F1 to F24: anything else would
// take keys the user types.
bool acceptable_launcher_chord(const hostinput::Chord& chord);

struct LauncherBindings {
    std::vector<hostinput::HotkeyBinding> bindings; // "bar" first, then "item:{n}"
    std::vector<LauncherTarget::ItemHotkey> item_hotkeys;
    std::string bar_key_text;
};
// What the section binds: the bar's chord ("Alt+Space" unless `barKey` is an acceptable
// chord), then each usable item hotkey whose chord is not already taken for its host.
LauncherBindings launcher_bindings(const Json& launcher_section);

// Binds the section's chords in `hotkeys` (start-up, and every save of the `launcher` section);
// they fire on the main thread of `app`, for as long as the shell and the Launcher live.
void bind_launcher_hotkeys(const shell::AppHandle& app,
                           const std::shared_ptr<const Launcher>& launcher,
                           hostinput::HotkeyService& hotkeys, const Json& launcher_section);

// Main thread: the bar's chord ("bar") or an item hotkey ("item:{n}") fired over `target`.
void on_launcher_hotkey(const shell::AppHandle& app,
                        const std::shared_ptr<const Launcher>& launcher, const std::string& id,
                        const hostinput::WindowTarget& target);

// The run of an item hotkey, on the runtime: no waiting toast, nothing hidden; the result toast
// goes over the window the hotkey fired in.
void run_hotkey_item_task(const shell::AppHandle& app, const Launcher& launcher, Json item,
                          const RunTarget& target);

} // namespace zilk::launcher
