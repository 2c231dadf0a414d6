#include "agent/app/page_failure.hpp"
#include "platform/log_capture.hpp"
#include "shell/backend.hpp"

#include <cstdint>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>

namespace zilk::app {
namespace {

TEST(PageFailure, TheLaunchersWindowsAreMadeAgainOnceUnderARunningAgentAndEndItOtherwise) {
    using enum PageFailureStep;
    struct Case {
        const char* label;
        bool loaded;
        bool made_again;
        PageFailureStep step;
    };
    const Case cases[] = {
        // Never loaded: the runtime cannot show it, as at start-up.
        {"bar", false, false, end_agent},
        {"toast", false, false, end_agent},
        // Loaded, then lost under a running agent.
        {"bar", true, false, make_again},
        {"toast", true, false, make_again},
        // Made again already, in whatever state.
        {"bar", true, true, end_agent},
        {"toast", false, true, end_agent},
        // The settings window is closed in every state, as any window but the Launcher's.
        {"settings", false, false, close_window},
        {"settings", true, false, close_window},
        {"settings", true, true, close_window},
        {"Bar", true, false, close_window},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page_failure_step(c.label, c.loaded, c.made_again), c.step)
            << c.label << " loaded " << c.loaded << " made again " << c.made_again;
    }
}

// Plays the platform's part for the shell: windows are records, and the test tells the shell
// when a page has loaded.
struct FakeBackend final : shell::Backend {
    shell::BackendHost* host = nullptr;
    std::map<void*, std::string> windows;
    std::uintptr_t next = 1;

    void start(shell::BackendHost& h, shell::EventLoop&) override { host = &h; }
    void stop() override {}
    Result<shell::NativeWindow> create_window(const shell::WindowOptions& options) override {
        shell::NativeWindow w{reinterpret_cast<void*>(next++)};
        windows[w.value] = options.label;
        return w;
    }
    void close_window(shell::NativeWindow w) override {
        auto label = windows[w.value];
        windows.erase(w.value);
        host->on_window_event(label, shell::WindowEvent{shell::WindowEventKind::Destroyed});
    }
    void show(shell::NativeWindow) override {}
    void hide(shell::NativeWindow) override {}
    void focus(shell::NativeWindow) override {}
    void unminimize(shell::NativeWindow) override {}
    bool is_visible(shell::NativeWindow) override { return true; }
    bool is_minimized(shell::NativeWindow) override { return false; }
    Result<shell::Point> outer_position(shell::NativeWindow) override { return shell::Point{}; }
    Result<shell::Size> outer_size(shell::NativeWindow) override { return shell::Size{}; }
    Result<double> scale_factor(shell::NativeWindow) override { return 1.0; }
    Result<void> set_outer_bounds(shell::NativeWindow, shell::Point, shell::Size) override {
        return {};
    }
    Result<void> set_square_corners(shell::NativeWindow) override { return {}; }
    Result<void> start_drag(shell::NativeWindow) override { return {}; }
    void deliver_event(shell::NativeWindow, const std::string&, const std::string&,
                       const Json&) override {}
    Result<void> create_tray(const shell::TrayOptions&) override { return {}; }
    Result<void> set_tray_menu(const std::string&, const shell::Menu&) override { return {}; }
};

// The error holds the system's and the web view's own words: each line that the handling of a
// failed page writes keeps them on it; the failure that ends the agent writes none and leaves
// the error to the entry, which reports it as a failed start.
TEST(PageFailure, TheLogLineKeepsTheErrorOnItAndTheEndOfTheAgentToTheEntry) {
    test::LogCapture log;
    const std::string& error = test::hostile_text;
    auto* backend = new FakeBackend;
    shell::App app(shell::ShellConfig{}, std::unique_ptr<shell::Backend>(backend));
    PageFailures failures(7);
    auto code = app.run(
        [&](const shell::AppHandle& handle) -> Result<void> {
            for (const char* label : {"settings", "toast"}) {
                shell::WindowOptions options;
                options.label = label;
                options.page = "index.html";
                EXPECT_TRUE(handle.build_window(options).has_value()) << label;
            }
            backend->host->on_page_loaded("toast");
            failures.handle(handle, "settings", error); // closed
            failures.handle(handle, "toast", error);    // made again
            failures.handle(handle, "toast", error);    // the agent ends
            return {};
        },
        [](std::optional<int> code) { return code.has_value(); });
    EXPECT_EQ(code.value_or(-1), 7);
    EXPECT_EQ(failures.fatal_error(), error);
    const std::string shown = platform::log_text(error);
    EXPECT_THAT(log.lines(), testing::ElementsAre("settings: cannot open window: " + shown,
                                                  "toast: " + shown + "; making the window again"));
    EXPECT_TRUE(log.kept_on_its_line(shown));
}

} // namespace
} // namespace zilk::app
