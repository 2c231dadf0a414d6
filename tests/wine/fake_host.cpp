// Stands in for a host application in the Wine tests: one window with a menu bar that writes
// every key message it gets, with the modifiers held at that message, and every command
// message, to a file.
//   <program> <log file> <title>
#include <windows.h>

#include "tests/wine/fake_host_menu.hpp"

#include <cstdio>
#include <string>

namespace {

FILE* key_log = nullptr;

void note(const char* what, WPARAM key) {
    bool ctrl = GetKeyState(VK_CONTROL) < 0;
    bool alt = GetKeyState(VK_MENU) < 0;
    bool shift = GetKeyState(VK_SHIFT) < 0;
    std::fprintf(key_log, "%s %02X%s%s%s\n", what, static_cast<unsigned>(key), ctrl ? " ctrl" : "",
                 alt ? " alt" : "", shift ? " shift" : "");
    std::fflush(key_log);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        note("down", wparam);
        return 0; // keep the system's menu keys from starting a menu loop
    case WM_KEYUP:
    case WM_SYSKEYUP:
        note("up", wparam);
        return 0;
    case WM_COMMAND:
        std::fprintf(key_log, "command %u\n", static_cast<unsigned>(LOWORD(wparam)));
        std::fflush(key_log);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        return 2;
    }
    key_log = _wfopen(argv[1], L"wb");
    if (!key_log) {
        return 2;
    }
    WNDCLASSW cls{};
    cls.lpfnWndProc = window_proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"ZilkFakeHost";
    RegisterClassW(&cls);
    HMENU menu = make_fake_host_menu_bar();
    HWND window = CreateWindowExW(0, L"ZilkFakeHost", argv[2], WS_OVERLAPPEDWINDOW, 10, 10, 400,
                                  300, nullptr, menu, cls.hInstance, nullptr);
    if (!window) {
        std::fprintf(key_log, "no window\n");
        std::fclose(key_log);
        return 1;
    }
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    std::fprintf(key_log, "ready\n");
    std::fflush(key_log);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
