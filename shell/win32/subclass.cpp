// Window subclassing: one process-wide table of (window, previous procedure, key-menu handler).
#include "shell/subclass.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>
#include <windows.h>

namespace zilk::shell {

namespace {

struct Entry {
    HWND window;
    WNDPROC previous;
    // Shared with a call under way: the procedure calls it outside the lock, and the entry
    // may go meanwhile.
    std::shared_ptr<KeyMenuHandler> handler;
};

std::mutex table_lock;
std::vector<Entry> table;

LRESULT CALLBACK subclass_wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    WNDPROC previous = nullptr;
    std::shared_ptr<KeyMenuHandler> handler;
    {
        std::lock_guard guard(table_lock);
        auto it = std::find_if(table.begin(), table.end(),
                               [&](const Entry& e) { return e.window == hwnd; });
        if (it == table.end()) {
            return DefWindowProcW(hwnd, msg, wp, lp);
        }
        previous = it->previous;
        handler = it->handler;
        if (msg == WM_NCDESTROY) {
            std::erase_if(table, [&](const Entry& e) { return e.window == hwnd; });
        }
    }
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    } else if (msg == WM_SYSCOMMAND && (wp & 0xFFF0) == SC_KEYMENU && handler && *handler) {
        // lParam holds the key that asked for the menu: a blank for Alt+Space.
        if ((*handler)(lp == VK_SPACE)) {
            return 0;
        }
    }
    return CallWindowProcW(previous, hwnd, msg, wp, lp);
}

} // namespace

void subclass_window(NativeWindow window, KeyMenuHandler handler) {
    HWND hwnd = static_cast<HWND>(window.value);
    {
        std::lock_guard guard(table_lock);
        for (const auto& entry : table) {
            if (entry.window == hwnd) {
                return;
            }
        }
        auto previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
        table.push_back(
            Entry{hwnd, previous, std::make_shared<KeyMenuHandler>(std::move(handler))});
    }
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&subclass_wnd_proc));
}

} // namespace zilk::shell
