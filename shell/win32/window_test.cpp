// Native windows need a display: tests/wine runs this program under Wine with Xvfb, so it is
// not one of the ctest programs.
#include "shell/app.hpp"
#include "shell/subclass.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <windows.h>

using namespace zilk::shell;

namespace {

WindowOptions bar_like(std::string label) {
    WindowOptions o;
    o.label = std::move(label);
    // No page: a window that carries one needs the web view runtime, which Wine has not.
    o.title = "ZILK Agent";
    o.width = 632;
    o.height = 488;
    o.visible = false;
    o.focused = false;
    o.decorations = false;
    o.transparent = true;
    o.always_on_top = true;
    o.skip_taskbar = true;
    o.resizable = false;
    o.shadow = false;
    return o;
}

HWND hwnd_of(const Window& window) {
    return static_cast<HWND>(window.native_handle()->value);
}

} // namespace

TEST(Win32Window, MakesABarWindowHiddenWithItsPropertiesAndShowsIt) {
    App app(ShellConfig{});
    auto bar = app.handle().build_window(bar_like("bar"));
    ASSERT_TRUE(bar.has_value()) << bar.error();
    HWND hwnd = hwnd_of(*bar);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    LONG_PTR ex_style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & WS_CAPTION);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_TRUE(ex_style & WS_EX_TOPMOST);
    EXPECT_TRUE(ex_style & WS_EX_TOOLWINDOW);
    RECT client;
    ASSERT_TRUE(GetClientRect(hwnd, &client));
    double scale = GetDpiForSystem() / 96.0;
    EXPECT_EQ(client.right, static_cast<LONG>(632 * scale + 0.5));
    EXPECT_EQ(client.bottom, static_cast<LONG>(488 * scale + 0.5));

    bar->show();
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(bar->is_visible());
    bar->hide();
    EXPECT_FALSE(IsWindowVisible(hwnd));

    auto toast_options = bar_like("toast");
    toast_options.focusable = false;
    auto toast = app.handle().build_window(toast_options);
    ASSERT_TRUE(toast.has_value());
    EXPECT_TRUE(GetWindowLongPtrW(hwnd_of(*toast), GWL_EXSTYLE) & WS_EX_NOACTIVATE);
}

TEST(Win32Window, AWindowWithAPageIsNotMadeWithoutTheWebViewRuntime) {
    App app(ShellConfig{});
    auto options = bar_like("bar");
    options.page = "launcher/index.html";
    options.title = "page without runtime";
    auto bar = app.handle().build_window(options);
    ASSERT_FALSE(bar.has_value());
    EXPECT_EQ(bar.error(), "cannot show the page: the system web view runtime is not installed");
    EXPECT_FALSE(app.handle().window("bar").has_value());
    EXPECT_EQ(FindWindowW(nullptr, L"page without runtime"), nullptr);
    // The label is free again, and a window without a page is still made.
    options.page.clear();
    EXPECT_TRUE(app.handle().build_window(options).has_value());
}

TEST(Win32Window, SubclassedWindowsOfferKeyMenuRequestsToTheirHandler) {
    App app(ShellConfig{});
    auto bar = app.handle().build_window(bar_like("bar"));
    ASSERT_TRUE(bar.has_value());
    HWND hwnd = hwnd_of(*bar);
    std::vector<bool> asked;
    subclass_window(*bar->native_handle(), [&](bool space) {
        asked.push_back(space);
        return space;
    });
    // A second handler for the same window is dropped.
    subclass_window(*bar->native_handle(), [&](bool) {
        ADD_FAILURE() << "second handler ran";
        return true;
    });
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_KEYMENU, VK_SPACE);
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_KEYMENU | 0x2, 0);
    EXPECT_EQ(asked, (std::vector<bool>{true, false}));

    // Other messages still reach the window's own procedure, and destruction is reported.
    std::vector<WindowEventKind> events;
    ASSERT_TRUE(bar->on_event([&](const WindowEvent& e) { events.push_back(e.kind); }));
    DestroyWindow(hwnd);
    EXPECT_EQ(events, std::vector<WindowEventKind>{WindowEventKind::Destroyed});
    EXPECT_FALSE(app.handle().window("bar").has_value());
}

TEST(Win32Window, ATitleStripAnswersTheHitTestAsATitleBar) {
    App app(ShellConfig{});
    WindowOptions options;
    options.label = "setup";
    options.title = "strip";
    options.width = 560;
    options.height = 448;
    options.decorations = false;
    options.resizable = false;
    options.title_strip = TitleStrip{41, 47};
    auto window = app.handle().build_window(options);
    ASSERT_TRUE(window.has_value()) << window.error();
    HWND hwnd = hwnd_of(*window);
    double scale = GetDpiForWindow(hwnd) / 96.0;
    auto hit = [&](int x, int y) {
        POINT at{static_cast<LONG>(x * scale), static_cast<LONG>(y * scale)};
        ClientToScreen(hwnd, &at);
        return SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y));
    };
    EXPECT_EQ(hit(5, 5), HTCAPTION);
    EXPECT_EQ(hit(500, 39), HTCAPTION);
    EXPECT_EQ(hit(540, 10), HTCLIENT); // the page's close button
    EXPECT_EQ(hit(100, 60), HTCLIENT);

    // A window without a strip is all client area.
    options.label = "plain";
    options.title_strip.reset();
    auto plain = app.handle().build_window(options);
    ASSERT_TRUE(plain.has_value());
    POINT inside{5, 5};
    ClientToScreen(hwnd_of(*plain), &inside);
    EXPECT_EQ(SendMessageW(hwnd_of(*plain), WM_NCHITTEST, 0, MAKELPARAM(inside.x, inside.y)),
              HTCLIENT);
}

TEST(Win32Window, AWindowWithABackgroundPaintsItBeforeAnyPage) {
    App app(ShellConfig{});
    WindowOptions options;
    options.label = "setup";
    options.title = "dark";
    options.width = 200;
    options.height = 120;
    options.decorations = false;
    options.background = Colour{28, 28, 28};
    auto window = app.handle().build_window(options);
    ASSERT_TRUE(window.has_value()) << window.error();
    HWND hwnd = hwnd_of(*window);
    RedrawWindow(hwnd, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_UPDATENOW);
    HDC dc = GetDC(hwnd);
    COLORREF pixel = GetPixel(dc, 20, 20);
    ReleaseDC(hwnd, dc);
    EXPECT_EQ(pixel, RGB(28, 28, 28));
}

namespace {
BOOL CALLBACK take_window(HWND window, LPARAM windows) {
    reinterpret_cast<std::vector<HWND>*>(windows)->push_back(window);
    return TRUE;
}
} // namespace

// Windows tells the end of the session only to top-level windows, as a log-off does here: the
// loop's hidden one agrees to it, and within WM_ENDSESSION the program's end runs, once, with
// the shell stopped; what was queued before does not run after it. A cancelled end changes
// nothing.
TEST(Win32Window, TheLoopHearsTheEndOfTheSession) {
    App app(ShellConfig{});
    std::vector<std::string> seen;
    auto code = app.run(
        [&](const AppHandle& handle) -> zilk::Result<void> {
            // Told once the set-up is over, when the end is the program's.
            handle.run_on_main([&seen] {
                std::vector<HWND> windows;
                EnumThreadWindows(GetCurrentThreadId(), &take_window,
                                  reinterpret_cast<LPARAM>(&windows));
                seen.push_back(windows.empty() ? "no top-level window" : "told");
                for (HWND window : windows) {
                    if (!SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF)) {
                        seen.push_back("refused");
                    }
                }
                for (HWND window : windows) {
                    SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
                }
                seen.push_back("cancelled");
                for (int round = 0; round < 2; ++round) {
                    for (HWND window : windows) {
                        SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
                    }
                }
            });
            // Ends the loop if it is still taking work, so that a loop deaf to the end fails.
            handle.run_on_main([&seen, handle] {
                seen.push_back("queued work");
                (void)handle.request_exit(9);
            });
            return {};
        },
        [&](std::optional<int> requested) {
            seen.push_back("exit request");
            return requested.has_value();
        },
        [&] {
            seen.push_back("session end");
            EXPECT_FALSE(app.handle().request_exit(0));
            EXPECT_FALSE(app.handle().run_on_main([] {}));
        });
    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"told", "cancelled", "session end"}));
}
