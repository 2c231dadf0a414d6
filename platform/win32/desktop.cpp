#include "platform/desktop.hpp"
#include "platform/win32/wide.hpp"

#include <algorithm>

#include <windows.h>

namespace zilk::platform {

namespace {
HWND hwnd(Window w) {
    return static_cast<HWND>(w.handle);
}
Window window(HWND h) {
    return Window{h};
}
} // namespace

std::uint32_t current_process_id() {
    return GetCurrentProcessId();
}

std::optional<std::string> process_image_path(std::uint32_t process_id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (!process) {
        return std::nullopt;
    }
    wchar_t buffer[1024];
    DWORD size = 1024;
    BOOL ok = QueryFullProcessImageNameW(process, 0, buffer, &size);
    CloseHandle(process);
    if (!ok) {
        return std::nullopt;
    }
    return narrow(std::wstring_view(buffer, size));
}

Window foreground_window() {
    return window(GetForegroundWindow());
}

bool window_exists(Window w) {
    return w && IsWindow(hwnd(w));
}

std::uint32_t window_process_id(Window w) {
    DWORD pid = 0;
    if (w && GetWindowThreadProcessId(hwnd(w), &pid) == 0) {
        return 0;
    }
    return pid;
}

Window window_root_owner(Window w) {
    return window(GetAncestor(hwnd(w), GA_ROOTOWNER));
}
Window window_owner(Window w) {
    return window(GetWindow(hwnd(w), GW_OWNER));
}
bool window_visible(Window w) {
    return IsWindowVisible(hwnd(w));
}
bool window_has_menu(Window w) {
    return GetMenu(hwnd(w)) != nullptr;
}
bool window_enabled(Window w) {
    return IsWindowEnabled(hwnd(w));
}
bool window_hung(Window w) {
    return IsHungAppWindow(hwnd(w));
}

std::string window_title(Window w) {
    wchar_t buffer[256];
    int n = GetWindowTextW(hwnd(w), buffer, 256);
    return narrow(std::wstring_view(buffer, n > 0 ? n : 0));
}

std::string window_class_name(Window w) {
    wchar_t buffer[256];
    int n = GetClassNameW(hwnd(w), buffer, 256);
    return narrow(std::wstring_view(buffer, n > 0 ? n : 0));
}

std::optional<GuiThreadState> window_gui_thread_state(Window w) {
    DWORD thread = GetWindowThreadProcessId(hwnd(w), nullptr);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (thread == 0 || !GetGUIThreadInfo(thread, &info)) {
        return std::nullopt;
    }
    return GuiThreadState{
        .menu_mode = (info.flags & GUI_INMENUMODE) != 0,
        .popup_menu = (info.flags & GUI_POPUPMENUMODE) != 0,
        .system_menu = (info.flags & GUI_SYSTEMMENUMODE) != 0,
        .move_size = (info.flags & GUI_INMOVESIZE) != 0,
    };
}

std::vector<Window> top_level_windows() {
    std::vector<Window> out;
    EnumWindows(
        [](HWND h, LPARAM param) -> BOOL {
            reinterpret_cast<std::vector<Window>*>(param)->push_back(window(h));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

void raise_and_focus(Window w) {
    DWORD me = GetCurrentThreadId();
    HWND front = GetForegroundWindow();
    DWORD front_thread = front ? GetWindowThreadProcessId(front, nullptr) : 0;
    // Only a thread attached to the foreground thread's input may move the focus.
    bool attached =
        front_thread != 0 && front_thread != me && AttachThreadInput(me, front_thread, TRUE);
    BringWindowToTop(hwnd(w));
    SetForegroundWindow(hwnd(w));
    SetFocus(hwnd(w));
    if (attached) {
        AttachThreadInput(me, front_thread, FALSE);
    }
}

bool key_held(std::uint32_t virtual_key) {
    return (GetAsyncKeyState(static_cast<int>(virtual_key)) & 0x8000) != 0;
}

std::uint16_t scan_code_of(std::uint32_t virtual_key) {
    return static_cast<std::uint16_t>(MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
}

std::size_t send_key_inputs(std::span<const KeyInput> inputs) {
    std::vector<INPUT> events(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        events[i].type = INPUT_KEYBOARD;
        events[i].ki.wVk = inputs[i].virtual_key;
        events[i].ki.wScan = inputs[i].scan_code;
        events[i].ki.dwFlags = inputs[i].flags;
        events[i].ki.time = inputs[i].time;
        events[i].ki.dwExtraInfo = inputs[i].extra_info;
    }
    return SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
}

namespace {
HMENU hmenu(Menu m) {
    return static_cast<HMENU>(m.handle);
}
} // namespace

Menu window_menu(Window w) {
    if (!IsWindow(hwnd(w))) {
        return Menu{};
    }
    return Menu{GetMenu(hwnd(w))};
}

std::optional<int> menu_item_count(Menu m) {
    int count = GetMenuItemCount(hmenu(m));
    if (count < 0) {
        return std::nullopt;
    }
    return count;
}

std::u16string menu_item_text(Menu m, int position) {
    wchar_t buffer[512] = {};
    int length = GetMenuStringW(hmenu(m), static_cast<UINT>(position), buffer, 512, MF_BYPOSITION);
    if (length <= 0) {
        return {};
    }
    return std::u16string(reinterpret_cast<const char16_t*>(buffer),
                          static_cast<size_t>(std::min(length, 511)));
}

Menu menu_submenu(Menu m, int position) {
    return Menu{GetSubMenu(hmenu(m), position)};
}

std::uint32_t menu_item_id(Menu m, int position) {
    return static_cast<std::uint32_t>(GetMenuItemID(hmenu(m), position));
}

bool post_menu_command(Window w, std::uint32_t command_id) {
    return PostMessageW(hwnd(w), WM_COMMAND, MAKEWPARAM(command_id & 0xFFFF, 0), 0) != 0;
}

bool send_menu_command(Window w, std::uint32_t command_id, std::chrono::milliseconds timeout) {
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutW(hwnd(w), WM_COMMAND, MAKEWPARAM(command_id & 0xFFFF, 0), 0,
                               SMTO_NORMAL, static_cast<UINT>(timeout.count()), &ignored) != 0;
}

std::optional<ScreenRect> shown_window_rect(Window w) {
    RECT r{};
    if (!IsWindow(hwnd(w)) || IsIconic(hwnd(w)) || !GetWindowRect(hwnd(w), &r)) {
        return std::nullopt;
    }
    return ScreenRect{r.left, r.top, r.right, r.bottom};
}

std::optional<ScreenRect> primary_monitor_rect() {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (!monitor || !GetMonitorInfoW(monitor, &info)) {
        return std::nullopt;
    }
    return ScreenRect{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right,
                      info.rcMonitor.bottom};
}

void wait_for_window_thread(Window w, std::chrono::milliseconds timeout) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(hwnd(w), WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(timeout.count()),
                        &ignored);
}

} // namespace zilk::platform
