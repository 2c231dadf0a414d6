#pragma once
// The menu bar that the native stand-in host windows have (README), as a real Windows menu.
#include <windows.h>

inline HMENU make_fake_host_menu_bar() {
    HMENU recent = CreatePopupMenu();
    AppendMenuW(recent, MF_STRING, 102, L"C:\\Projects\\Film.prproj");
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, 101, L"&Open Project...\tCtrl+O");
    AppendMenuW(file, MF_POPUP, reinterpret_cast<UINT_PTR>(recent), L"Open Recent");
    HMENU edit = CreatePopupMenu();
    AppendMenuW(edit, MF_STRING, 201, L"&Undo\tCtrl+Z");
    HMENU workspaces = CreatePopupMenu();
    AppendMenuW(workspaces, MF_STRING, 301, L"Editing");
    HMENU windows = CreatePopupMenu();
    AppendMenuW(windows, MF_POPUP, reinterpret_cast<UINT_PTR>(workspaces), L"Workspaces");
    HMENU menu = CreateMenu();
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), L"&Edit");
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(windows), L"&Window");
    return menu;
}
