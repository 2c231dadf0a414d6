#pragma once
// Test controls of the stand-in desktop and keyboard hook (native build only): a desktop of
// window records that tests arrange, key states they set, and a record of what would have
// been injected.
#include "platform/desktop.hpp"
#include "platform/keyboard_hook.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zilk::platform::stand_in {

// One item of a stand-in menu: a command (`id`) or, with `items`, a submenu.
struct MenuItemRecord {
    std::u16string text;
    std::uint32_t id = 0;
    std::vector<MenuItemRecord> items;
};

struct Bounds {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct WindowRecord {
    std::uint32_t process_id = 0;
    std::string title;
    std::string class_name;
    Window owner;
    bool visible = true;
    bool has_menu = false;
    bool enabled = true;
    bool hung = false;
    std::optional<GuiThreadState> gui_state = GuiThreadState{};
    bool takes_foreground = true;     // whether raise_and_focus may bring it forward
    std::vector<MenuItemRecord> menu; // the menu bar; a window with one has_menu
    Bounds bounds;
    bool minimised = false;
};

// Forgets every window, process, held key, record of raises and injected inputs.
void reset_desktop();
// Adds a top-level window at the end of the system's order.
Window add_window(const WindowRecord& record);
void close_window(Window window);
// A host's main window as a test host shows it: `premiere` or `aftereffects`, visible and
// enabled, 1920x1080 at 0,0, with a small menu bar (File, Edit, Window). None for another name.
std::optional<Window> add_host_window(std::string_view host);
// The record of a window, or none when it is gone.
std::optional<WindowRecord> window_record(Window window);
void set_process_image(std::uint32_t process_id, std::optional<std::string> path);
void set_foreground(Window window);
// Moves a window on the desktop, or minimises or restores it, as the user would.
void set_window_bounds(Window window, const Bounds& bounds);
void set_minimised(Window window, bool minimised);
void set_key_held(std::uint32_t virtual_key, bool held);
// Each call of send_key_inputs, in order.
std::vector<std::vector<KeyInput>> injected_batches();
// The windows that raise_and_focus was asked for, in order.
std::vector<Window> raise_requests();
// The menu commands posted to the window, in order.
std::vector<std::uint32_t> posted_menu_commands(Window window);
// A menu command sent to a window with a wait, and whether the sender still waits for it.
struct SentMenuCommand {
    std::uint32_t id = 0;
    std::chrono::milliseconds timeout{0};
    bool pending = false;
};
// The menu commands sent to the window with a wait, in order.
std::vector<SentMenuCommand> sent_menu_commands(Window window);
// While held, a menu command sent to the window with a wait stays pending, as when the host
// shows a modal dialog: the send returns once the window is let go (delivered), closes or the
// desktop is reset (failed), or its time-out passes (failed).
void hold_sends(Window window, bool held);
// The windows that wait_for_window_thread was asked for, in order.
std::vector<Window> waited_windows();

// Hands one event to the installed hook on its thread, as the system would, and answers the
// hook's verdict; pass when no hook is installed.
KeyVerdict deliver_key_event(const KeyEvent& event);
bool keyboard_hook_installed();
// Waits until no keyboard hook is installed.
void wait_for_keyboard_hook_removed();

} // namespace zilk::platform::stand_in
