#pragma once
// Which desktop windows belong to a host application or to the agent, bringing a host window
// forward, and typing chords into a host with synthetic input.
#include "agent/core/host_app.hpp"
#include "agent/hostinput/chord.hpp"
#include "base/clock.hpp"
#include "platform/desktop.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zilk::hostinput {

// Written into the extra information of every key event the agent injects, so that the
// keyboard hook lets the agent's own keys through.
inline constexpr std::uintptr_t own_input_marker = 0x5A494C4B;

// What the window in front means to the hotkeys and the Launcher.
struct WindowTarget {
    enum class Kind { host, own_window };
    Kind kind = Kind::own_window;
    core::HostApp app = core::HostApp::Premiere; // for host targets
    platform::Window window;                     // for host targets: the root owner window

    static WindowTarget host(core::HostApp app, platform::Window root) {
        return {Kind::host, app, root};
    }
    static WindowTarget own() { return {}; }
    friend bool operator==(const WindowTarget&, const WindowTarget&) = default;
};

// The host whose process has this image path: the file name, ASCII letters in any case,
// begins with "adobe premiere" or "afterfx".
std::optional<core::HostApp> host_app_of_image(std::string_view image_path);
std::optional<core::HostApp> host_app_of_process(std::uint32_t process_id);

// A window of the agent's own process is its own; a window of a host process is that host's,
// with the window at the top of its owner chain; anything else has no target.
std::optional<WindowTarget> classify_window(platform::Window window);

// For log lines: the process's file name, the title in double quotes and the class name in
// square brackets of the window in front, or "nothing".
std::string describe_foreground_window();

// For log lines: why a host window may not be taking input, then what is in front.
std::string describe_host_window_state(platform::Window window);

// Answers whether the window is in front afterwards.
bool bring_to_front(platform::Window window);

// The main window of a host: its first visible window with a menu bar, else its first visible
// unowned window with a title.
std::optional<platform::Window> find_host_window(core::HostApp app);

// One synthetic key event carrying the own-input marker.
platform::KeyInput make_key_input(std::uint32_t virtual_key, bool key_up);

// After the hook swallowed an Alt chord: a press and release of an unassigned key, so that the
// Alt release does not open the host's menu, then the release of the Alt key that is down.
void mask_alt_release();

// Types one chord into the host that owns the window, after bringing it forward and waiting a
// little for the user to let go of the modifiers. Blocks for up to about 5.6 seconds; never
// call it on the main thread or in the hook. True when every event was injected.
bool press_chord_in_host(Clock& clock, platform::Window window, const Chord& chord);

} // namespace zilk::hostinput
