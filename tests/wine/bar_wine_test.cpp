// The bar over a real window: the agent's shell with its native windows, the real keyboard
// hook and SendInput, and the fake host program in front. The bar's chord is Ctrl+Shift+K,
// since Wine 8 never reports Alt to the low-level hook.
#include "agent/core/settings_store.hpp"
#include "agent/hostinput/hotkeys.hpp"
#include "agent/launcher/bar_window.hpp"
#include "agent/launcher/launcher_hotkeys.hpp"
#include "agent/launcher/launcher_start.hpp"
#include "agent/plugins/bridge_state.hpp"
#include "base/files.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "platform/runtime.hpp"
#include "platform/test_data_folder.hpp"
#include "shell/app.hpp"
#include "tests/wine/display.hpp"
#include "tests/wine/eventually.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <windows.h>

namespace zilk::launcher {
namespace {

using platform::KeyInput;
using zilk::test::Waits;

constexpr std::uint16_t CTRL = 0x11, SHIFT = 0x10, K = 0x4B;

void type_bar_chord() {
    const KeyInput keys[] = {
        {CTRL, 0, 0, 0, 0},
        {SHIFT, 0, 0, 0, 0},
        {K, 0, 0, 0, 0},
        {K, 0, KeyInput::key_up, 0, 0},
        {SHIFT, 0, KeyInput::key_up, 0, 0},
        {CTRL, 0, KeyInput::key_up, 0, 0},
    };
    (void)platform::send_key_inputs(keys);
}

// The desktop's key state changes once the keyboard hook has let a key event through.
bool chord_keys_up() {
    for (int key : {CTRL, SHIFT, K}) {
        if (GetAsyncKeyState(key) & 0x8000) {
            return false;
        }
    }
    return true;
}

// What the user's side of the test saw; checked on the test's thread once the loop ended.
struct Seen {
    bool shown = false;
    RECT host{};
    RECT bar{};
    bool hidden = false;
    bool host_in_front = false;
};

TEST(BarWine, TheChordShowsTheBarOverTheHostAndHidesIt) {
    // Every wait of the test shares this, well inside ctest's 120 s.
    Waits waits(std::chrono::seconds(90));
    test::DataFolderScope data;
    platform::open_agent_log({});
    auto folder = std::filesystem::path(platform::current_executable_path()).parent_path();
    auto log = data.data_folder() / "host.keys";
    ASSERT_TRUE(create_folders(data.data_folder()));
    ASSERT_TRUE(
        platform::start_process(path_to_utf8(folder / "AfterFX.exe"), {path_to_utf8(log), "host"}));
    // The host ends with the test, whichever way the test ends.
    struct CloseHost {
        ~CloseHost() {
            if (HWND window = FindWindowW(L"ZilkFakeHost", L"host")) {
                PostMessageW(window, WM_CLOSE, 0, 0);
            }
        }
    } close_host;
    ASSERT_TRUE(
        waits.until("the host's first line", [&] { return !read_file(log).value_or("").empty(); }));
    if (read_file(log).value_or("").starts_with("no window")) {
        ZILK_NO_DISPLAY_FOR_WINDOWS();
    }
    HWND host = nullptr;
    ASSERT_TRUE(waits.until("the host's window",
                            [&] { return (host = FindWindowW(L"ZilkFakeHost", L"host")); }));

    auto settings = std::make_shared<core::SettingsStore>();
    ASSERT_TRUE(settings->save("launcher", Json{{"barKey", "Ctrl+Shift+K"}}));
    platform::Runtime runtime;
    auto hotkeys = std::make_shared<hostinput::HotkeyService>();
    shell::App app(shell::ShellConfig{});
    app.handle().manage(settings);
    app.handle().manage(hotkeys);
    Seen seen;
    std::thread user;
    auto code = app.run(
        [&](const shell::AppHandle& handle) -> Result<void> {
            auto launcher = start_launcher(handle, std::make_shared<plugins::BridgeState>(runtime),
                                           settings, nullptr, [hotkeys] { hotkeys->reset_keys(); });
            // No web view runtime runs under Wine: the window without its page.
            if (auto bar = build_bar_window(handle, launcher, false); !bar) {
                return bar;
            }
            bind_launcher_hotkeys(handle, launcher, *hotkeys, settings->load_section("launcher"));
            HWND bar = static_cast<HWND>(handle.window("bar")->native_handle()->value);
            user = std::thread([&seen, &waits, handle, host, bar] {
                // The chord is pressed over the host once it is in front and the keys of the
                // chord before have gone through the hook.
                auto chord_over_host = [&] {
                    SetForegroundWindow(host);
                    if (waits.until("the host in front",
                                    [&] { return GetForegroundWindow() == host; }) &&
                        waits.until("the chord's keys up", chord_keys_up)) {
                        type_bar_chord();
                    }
                };
                chord_over_host();
                seen.shown = waits.until("the bar shown by the chord",
                                         [&] { return IsWindowVisible(bar) != FALSE; });
                GetWindowRect(host, &seen.host);
                GetWindowRect(bar, &seen.bar);
                // The window is visible before its show is over: the show goes on to move the
                // keyboard focus to it, on the main thread. Once that has run, the foreground
                // is set for the second chord and stays so.
                auto show_over = std::make_shared<std::atomic<bool>>(false);
                (void)handle.run_on_main([show_over] { *show_over = true; });
                (void)waits.until("the bar's show to end", [&] { return show_over->load(); });
                // Wine 8 does not activate a window that is set not to take the focus, even
                // for SetForegroundWindow; the chord is pressed over the host instead, which
                // closes the bar the same way.
                chord_over_host();
                seen.hidden = waits.until("the bar hidden by the second chord",
                                          [&] { return IsWindowVisible(bar) == FALSE; });
                seen.host_in_front = waits.until("the host in front after the hide",
                                                 [&] { return GetForegroundWindow() == host; });
                handle.request_exit(0);
            });
            return {};
        },
        [](std::optional<int> code) { return code.has_value(); });
    if (user.joinable()) {
        user.join();
    }
    hotkeys->stop();
    platform::close_agent_log_for_tests();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(waits.missed(), "") << "the time ran out waiting for this";

    ASSERT_TRUE(seen.shown);
    // Centred across the host and a sixth of its height below its top.
    LONG width = seen.bar.right - seen.bar.left;
    EXPECT_EQ(seen.bar.left, seen.host.left + (seen.host.right - seen.host.left - width) / 2);
    EXPECT_EQ(seen.bar.top, seen.host.top + (seen.host.bottom - seen.host.top) / 6);
    double scale = GetDpiForSystem() / 96.0;
    EXPECT_EQ(width, static_cast<LONG>(632 * scale + 0.5));
    EXPECT_TRUE(seen.hidden);
    EXPECT_TRUE(seen.host_in_front);
}

} // namespace
} // namespace zilk::launcher
