#pragma once
// Test controls of the stand-in desktop and keyboard hook (native build only): a desktop of
// window records that tests arrange, key states they set, and a record of what would have
// been injected.
#include "platform/desktop.hpp"
#include "platform/keyboard_hook.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zilk::platform::stand_in {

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
    bool takes_foreground = true; // whether raise_and_focus may bring it forward
};

// Forgets every window, process, held key, record of raises and injected inputs.
void reset_desktop();
// Adds a top-level window at the end of the system's order.
Window add_window(const WindowRecord& record);
void close_window(Window window);
void set_process_image(std::uint32_t process_id, std::optional<std::string> path);
void set_foreground(Window window);
void set_key_held(std::uint32_t virtual_key, bool held);
// Each call of send_key_inputs, in order.
std::vector<std::vector<KeyInput>> injected_batches();
// The windows that raise_and_focus was asked for, in order.
std::vector<Window> raise_requests();
// The windows that wait_for_window_thread was asked for, in order.
std::vector<Window> waited_windows();

// Hands one event to the installed hook on its thread, as the system would, and answers the
// hook's verdict; pass when no hook is installed.
KeyVerdict deliver_key_event(const KeyEvent& event);
bool keyboard_hook_installed();
// Waits until no keyboard hook is installed.
void wait_for_keyboard_hook_removed();

} // namespace zilk::platform::stand_in
