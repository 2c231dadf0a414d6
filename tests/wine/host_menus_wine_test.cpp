// The menu walker over a real menu bar: the one the native stand-in host windows have, which
// the fake host program of these tests shows too.
#include <windows.h>

#include "agent/launcher/host_menus.hpp"
#include "tests/wine/display.hpp"
#include "tests/wine/fake_host_menu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zilk::launcher {
namespace {

// Wine 8 keeps a menu to the process that made it (another process's menu has no items for
// us), so the window with the host's menu bar is made here; on Windows the walk reads a host's
// menu from the agent's process in the same way.
TEST(HostMenusWine, TheWalkerReadsARealMenuBar) {
    WNDCLASSW cls{};
    cls.lpfnWndProc = DefWindowProcW;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"ZilkMenuWalkTest";
    RegisterClassW(&cls);
    HWND window = CreateWindowExW(0, cls.lpszClassName, L"menus", WS_OVERLAPPEDWINDOW, 10, 10, 400,
                                  300, nullptr, make_fake_host_menu_bar(), cls.hInstance, nullptr);
    if (!window) {
        ZILK_NO_DISPLAY_FOR_WINDOWS();
    }
    std::vector<std::string> items;
    for (const auto& item :
         read_host_menus(core::HostApp::AfterEffects, platform::Window{window})) {
        items.push_back(to_compact_json(write_catalog_item(item)));
    }
    DestroyWindow(window);
    EXPECT_THAT(
        items,
        testing::ElementsAre(
            R"({"detail":"File","id":"menu:aeft:101","kind":"menu","matchName":"101","name":"Open Project…","shortcut":"Ctrl+O"})",
            R"({"detail":"Recent project","id":"menu:aeft:recent:C:\\Projects\\Film.prproj","kind":"menu","matchName":"102","name":"Open Film"})",
            R"({"detail":"Edit","id":"menu:aeft:201","kind":"menu","matchName":"201","name":"Undo","shortcut":"Ctrl+Z"})",
            R"({"detail":"Window › Workspaces","id":"menu:aeft:301","kind":"menu","matchName":"301","name":"Workspaces: Editing"})"));
    EXPECT_TRUE(read_host_menus(core::HostApp::AfterEffects, platform::Window{window}).empty());
}

} // namespace
} // namespace zilk::launcher
