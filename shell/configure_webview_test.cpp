#include "shell/configure_webview.hpp"

#include "platform/log_capture.hpp"

#include <gtest/gtest.h>

using namespace zilk;

TEST(ConfigureWebview, LogsTheOutcomeUnderTheWindowsLabel) {
    EXPECT_EQ(shell::browser_shortcuts_line("settings", false), "settings: browser shortcuts off");
    EXPECT_EQ(shell::browser_shortcuts_line("bar", true), "bar: browser shortcuts stay on");
    EXPECT_EQ(shell::browser_shortcuts_line("bar", fail("no ICoreWebView2Settings3")),
              "bar: browser shortcuts stay on: no ICoreWebView2Settings3");
}

#ifndef _WIN32
// The stand-in's windows keep the setting in their records: turned off, it reads back off.
TEST(ConfigureWebview, TurnsTheKeysOffOnTheMainThreadAndSaysWhenItCannot) {
    test::LogCapture log;
    shell::App app(shell::ShellConfig{});
    std::optional<shell::Window> gone;
    auto code = app.run(
        [&](const shell::AppHandle& handle) -> Result<void> {
            shell::WindowOptions options;
            options.label = "settings";
            options.page = "settings/index.html";
            auto window = handle.build_window(options);
            if (!window) {
                return fail(window.error());
            }
            shell::configure_webview(*window);
            options.label = "closed";
            auto closed = handle.build_window(options);
            if (!closed) {
                return fail(closed.error());
            }
            gone = *closed;
            closed->close();
            shell::configure_webview(*gone);
            // Queued after the work above, so the loop has done it when this runs.
            handle.run_on_main([handle] { handle.request_exit(0); });
            return {};
        },
        [](std::optional<int> code) { return code.has_value(); });
    ASSERT_TRUE(code.has_value()) << code.error();
    ASSERT_TRUE(gone);
    shell::configure_webview(*gone); // the shell has ended
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "settings: browser shortcuts off",
                               "closed: browser shortcuts stay on: no window labelled \"closed\"",
                               "closed: browser keys stay on: the window shell is not running",
                           }));
}
#endif
