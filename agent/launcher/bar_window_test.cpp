// The bar window in the stand-in shell, with the agent's clock held by the test: where the bar
// goes, what a loss of focus does during and after the grace period, and resizing.
#include "agent/core/settings_store.hpp"
#include "agent/launcher/bar_window.hpp"
#include "agent/launcher/launcher_start.hpp"
#include "agent/plugins/bridge_state.hpp"
#include "platform/log_capture.hpp"
#include "platform/runtime.hpp"
#include "platform/stand_in.hpp"
#include "shell/headless/records.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

using namespace zilk;
using namespace zilk::launcher;
using namespace std::chrono_literals;
namespace stand_in = zilk::platform::stand_in;

namespace {

bool has_line(const test::LogCapture& log, std::string_view prefix) {
    for (const auto& line : log.lines()) {
        if (line.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// An agent's shell with the Launcher and its bar, over a stand-in Premiere Pro window. `body`
// runs on the main thread once the loop runs; it ends the loop with `finish`.
struct BarFixture {
    test::LogCapture log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    platform::Runtime runtime;
    std::shared_ptr<core::SettingsStore> settings = std::make_shared<core::SettingsStore>();
    std::shared_ptr<plugins::BridgeState> bridge =
        std::make_shared<plugins::BridgeState>(runtime, clock);
    platform::Window host;
    std::shared_ptr<const Launcher> launcher;

    BarFixture() {
        stand_in::reset_desktop();
        host = *stand_in::add_host_window("premiere");
        stand_in::set_foreground(host);
    }

    void run(const std::function<void(const shell::AppHandle&)>& body) {
        shell::App app(shell::ShellConfig{});
        app.handle().manage(settings);
        auto code = app.run(
            [&](const shell::AppHandle& handle) -> Result<void> {
                launcher = start_launcher(handle, bridge, settings);
                if (auto bar = build_bar_window(handle, launcher); !bar) {
                    return bar;
                }
                body(handle);
                return {};
            },
            [](std::optional<int> code) { return code.has_value(); });
        // The bridge and its handler hold each other for the agent's whole life; a test ends
        // that here.
        bridge->register_plugin_handler(std::string(launcher_product), nullptr);
        ASSERT_TRUE(code) << code.error();
    }

    static shell::headless::WindowRecord bar() { return *shell::headless::window_record("bar"); }
};

} // namespace

TEST(BarWindow, ShownOverTheHostAtItsSizeAndClosedByTheChordAgain) {
    BarFixture f;
    ASSERT_TRUE(f.settings->save("launcher", Json{{"barSize", {{"width", 700}, {"height", 300}}}}));
    f.run([&](const shell::AppHandle& app) {
        EXPECT_FALSE(BarFixture::bar().visible);
        toggle_bar(app, *f.launcher, hostinput::WindowTarget::own());
        EXPECT_FALSE(BarFixture::bar().visible); // not over a host
        const auto before = BarFixture::bar().events.size();
        toggle_bar(app, *f.launcher, hostinput::WindowTarget::host(HostApp::Premiere, f.host));
        auto shown = BarFixture::bar();
        EXPECT_TRUE(shown.visible);
        EXPECT_EQ(shown.size, (shell::Size{772, 372}));
        EXPECT_EQ(shown.position, (shell::Point{574, 180}));
        // The start-up template scan may send its own event to the page at any moment: the
        // show's event is looked for among those sent since, not taken to be the last one.
        ASSERT_LE(before, shown.events.size());
        EXPECT_TRUE(std::any_of(shown.events.begin() + static_cast<std::ptrdiff_t>(before),
                                shown.events.end(),
                                [](const auto& event) { return event.first == "bar:open"; }));
        // Over the bar (one of the agent's windows) the chord closes it again.
        toggle_bar(app, *f.launcher, hostinput::WindowTarget::own());
        EXPECT_FALSE(BarFixture::bar().visible);
        (void)app.request_exit(0);
    });
    EXPECT_TRUE(has_line(f.log, "hotkey: OwnWindow (bar visible: false)"));
    EXPECT_TRUE(has_line(f.log, "hotkey: bar shown (focused: "));
    EXPECT_TRUE(has_line(f.log, "bar: hide (restore focus: true)"));
}

TEST(BarWindow, ABlurRightAfterTheShowIsCheckedAgain350msAfterIt) {
    struct Case {
        const char* name;
        bool own_window_in_front; // at the re-check
        bool shown_again;         // between the blur and the re-check
        bool visible_after;
    };
    const Case cases[] = {
        {"another program in front", false, false, false},
        {"an agent window in front", true, false, true},
        {"shown again meanwhile", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BarFixture f;
        bool before_due = false;
        bool visible_after = false;
        std::thread driver;
        f.run([&](const shell::AppHandle& app) {
            toggle_bar(app, *f.launcher, hostinput::WindowTarget::host(HostApp::Premiere, f.host));
            f.clock->advance(120ms);
            on_bar_window_event(app, f.launcher, {shell::WindowEventKind::Blurred});
            EXPECT_TRUE(BarFixture::bar().visible);
            if (c.own_window_in_front) {
                stand_in::WindowRecord own;
                own.process_id = platform::current_process_id();
                stand_in::set_foreground(stand_in::add_window(own));
            }
            if (c.shown_again) {
                toggle_bar(app, *f.launcher, hostinput::WindowTarget::own());
                f.clock->advance(10ms);
                toggle_bar(app, *f.launcher,
                           hostinput::WindowTarget::host(HostApp::Premiere, f.host));
            }
            // The clock runs on another thread: the re-check is handed back to this loop.
            driver = std::thread([&, app] {
                f.clock->advance(c.shown_again ? 219ms : 229ms);
                before_due = f.clock->timers() == 1;
                f.clock->advance(1ms);
                (void)app.run_on_main([&, app] {
                    visible_after = BarFixture::bar().visible;
                    (void)app.request_exit(0);
                });
            });
        });
        driver.join();
        EXPECT_TRUE(before_due);
        EXPECT_EQ(visible_after, c.visible_after);
        EXPECT_TRUE(has_line(f.log, "bar: blur right after show, checking again"));
        EXPECT_EQ(has_line(f.log, "bar: another app in front after the grace (Adobe Premiere Pro"),
                  !c.visible_after);
    }
}

TEST(BarWindow, ABlurAfterTheGraceHidesTheBarAtOnce) {
    BarFixture f;
    f.run([&](const shell::AppHandle& app) {
        toggle_bar(app, *f.launcher, hostinput::WindowTarget::host(HostApp::Premiere, f.host));
        f.clock->advance(300ms);
        on_bar_window_event(app, f.launcher, {shell::WindowEventKind::Focused});
        EXPECT_TRUE(BarFixture::bar().visible);
        on_bar_window_event(app, f.launcher, {shell::WindowEventKind::Blurred});
        EXPECT_FALSE(BarFixture::bar().visible);
        EXPECT_EQ(f.clock->timers(), 0u);
        (void)app.request_exit(0);
    });
    EXPECT_TRUE(has_line(f.log, "bar: lost focus to Adobe Premiere Pro"));
    EXPECT_FALSE(has_line(f.log, "bar: hide"));
}

TEST(BarWindow, ResizeKeepsTheCentreAndSavesTheClampedSize) {
    BarFixture f;
    f.run([&](const shell::AppHandle& app) {
        toggle_bar(app, *f.launcher, hostinput::WindowTarget::host(HostApp::Premiere, f.host));
        bar_resize(app, *f.launcher, 628, 416, false);
        EXPECT_EQ(BarFixture::bar().position, (shell::Point{610, 180}));
        EXPECT_EQ(BarFixture::bar().size, (shell::Size{700, 488}));
        EXPECT_FALSE(f.settings->load_section("launcher").contains("barSize"));
        bar_resize(app, *f.launcher, 100, 5000, true);
        EXPECT_EQ(BarFixture::bar().size, (shell::Size{472, 1672}));
        EXPECT_EQ(BarFixture::bar().position, (shell::Point{724, 180}));
        (void)app.request_exit(0);
    });
    EXPECT_EQ(to_compact_json(f.settings->load_section("launcher")["barSize"]),
              R"({"height":1600.0,"width":400.0})");
    EXPECT_TRUE(has_line(f.log, "bar: resized to 400x1600"));
}
