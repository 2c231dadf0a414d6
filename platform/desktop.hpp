#pragma once
// The desktop: windows and the processes they belong to, which window is in front, key states
// and synthetic keyboard input. Thin wrappers over the system; the rules that use them live in
// agent/hostinput.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zilk::platform {

// A window as the system knows it (an HWND on Windows).
struct Window {
    void* handle = nullptr;
    explicit operator bool() const { return handle != nullptr; }
    friend bool operator==(const Window&, const Window&) = default;
};

std::uint32_t current_process_id();

// The full image path of a process, or none when it cannot be read (the process is gone, or
// it belongs to someone we may not query).
std::optional<std::string> process_image_path(std::uint32_t process_id);

// The window in front, or none.
Window foreground_window();

// Whether the handle still names a window.
bool window_exists(Window window);
// The process that owns the window; 0 when the window is gone.
std::uint32_t window_process_id(Window window);
// The window at the top of the owner chain; the window itself when it has no owner.
Window window_root_owner(Window window);
// The window's owner, or none.
Window window_owner(Window window);
bool window_visible(Window window);
bool window_has_menu(Window window);
bool window_enabled(Window window);
// Whether the system considers the window not responding.
bool window_hung(Window window);
// The title and the class name, each at most 255 UTF-16 units, as UTF-8.
std::string window_title(Window window);
std::string window_class_name(Window window);

// What the thread that owns a window is busy with.
struct GuiThreadState {
    bool menu_mode = false;
    bool popup_menu = false;
    bool system_menu = false;
    bool move_size = false;
};
std::optional<GuiThreadState> window_gui_thread_state(Window window);

// The top-level windows in the system's order.
std::vector<Window> top_level_windows();

// Raises the window, makes it the foreground window and gives it the keyboard focus, with the
// calling thread's input attached to the foreground window's thread meanwhile. Failures are
// ignored; the caller looks at the foreground window afterwards.
void raise_and_focus(Window window);

// Whether the key is held at this moment (the asynchronous key state).
bool key_held(std::uint32_t virtual_key);

// The scan code that the keyboard layout gives the virtual key; 0 when it has none.
std::uint16_t scan_code_of(std::uint32_t virtual_key);

// One synthetic keyboard event; the flag values are the system's own.
struct KeyInput {
    static constexpr std::uint32_t extended_key = 0x0001;
    static constexpr std::uint32_t key_up = 0x0002;

    std::uint16_t virtual_key = 0;
    std::uint16_t scan_code = 0;
    std::uint32_t flags = 0;
    std::uint32_t time = 0;
    std::uintptr_t extra_info = 0;

    friend bool operator==(const KeyInput&, const KeyInput&) = default;
};

// Injects the events in one call, so that no other input comes between them; answers how
// many the system took.
std::size_t send_key_inputs(std::span<const KeyInput> inputs);

// A menu as the system knows it (an HMENU on Windows).
struct Menu {
    void* handle = nullptr;
    explicit operator bool() const { return handle != nullptr; }
};

// The window's menu bar, or none.
Menu window_menu(Window window);
// The number of items; none when the call fails.
std::optional<int> menu_item_count(Menu menu);
// The text of the item at `position`, as at most 511 UTF-16 units; empty when the call fails.
std::u16string menu_item_text(Menu menu, int position);
// The submenu the item at `position` opens, or none.
Menu menu_submenu(Menu menu, int position);
// The command identifier of the item at `position`; 0xFFFFFFFF when it has none.
std::uint32_t menu_item_id(Menu menu, int position);

// Posts the window the command of a menu item, as choosing the item would; false when the
// system refused.
bool post_menu_command(Window window, std::uint32_t command_id);
// Sends the same command and waits, at most `timeout`, until the window handled it; false when
// it was not handled in time or the system refused.
bool send_menu_command(Window window, std::uint32_t command_id, std::chrono::milliseconds timeout);

// A rectangle in physical screen pixels.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};
// The window's rectangle; none when it is minimised or cannot be read.
std::optional<ScreenRect> shown_window_rect(Window window);
// The primary monitor's rectangle, or none.
std::optional<ScreenRect> primary_monitor_rect();

// Sends the window a null message and waits, at most `timeout`, until its thread handled it.
void wait_for_window_thread(Window window, std::chrono::milliseconds timeout);

} // namespace zilk::platform
