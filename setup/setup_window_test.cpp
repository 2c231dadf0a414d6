#include "setup/setup_window.hpp"

#include "base/files.hpp"
#include "base/test_support.hpp"
#include "base/version.hpp"
#include "shell/page_server.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#ifndef _WIN32
#include "shell/headless/records.hpp"
#endif

namespace zilk::setup {
namespace {

TEST(SetupWindow, IdentityPolicyAndPermissions) {
    const shell::ShellContext context = setup_context();
    EXPECT_EQ(context.product_name, "ZILK Launcher Setup");
    EXPECT_EQ(context.version, product_version);
    EXPECT_EQ(context.identifier, "dev.zilk.setup");
    EXPECT_EQ(context.content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
    EXPECT_EQ(context.package.description,
              "ZILK Setup: the installer window every ZILK product ships in");
    EXPECT_TRUE(shell::check_page_command(context.permissions, shell::event_listen, "setup",
                                          shell::PageOrigin::own));
    // The page's title strip moves its window.
    EXPECT_TRUE(shell::check_page_command(context.permissions, shell::start_dragging_command,
                                          "setup", shell::PageOrigin::own));
    for (auto [window, origin] :
         {std::pair{"bar", shell::PageOrigin::own}, std::pair{"setup", shell::PageOrigin::other}}) {
        EXPECT_FALSE(
            shell::check_page_command(context.permissions, shell::event_listen, window, origin))
            << window;
    }
}

TEST(SetupWindow, CarriesThePageItsScriptStyleAndFont) {
    const shell::ShellContext context = setup_context();
    std::string root = std::getenv("ZILK_SOURCE_DIR") ? std::getenv("ZILK_SOURCE_DIR") : ".";
    struct Case {
        const char* path;
        const char* type;
        bool policy;
    };
    for (auto c :
         {Case{"/index.html", "text/html", true}, Case{"/main.js", "text/javascript", false},
          Case{"/style.css", "text/css", false}, Case{"/fonts/inter.css", "text/css", false},
          Case{"/fonts/inter.woff2", "application/font-woff", false},
          Case{"/fonts/Inter-OFL.txt", "text/plain", false}}) {
        SCOPED_TRACE(c.path);
        auto r = shell::serve_page_request(context, c.path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.content_type, c.type);
        EXPECT_EQ(r.body, read_file(path_from_utf8(root + "/setup/web" + c.path)).value());
        EXPECT_EQ(r.content_security_policy.has_value(), c.policy);
    }
}

TEST(SetupWindow, HiddenUndecoratedFixedSizeAndCentred) {
    SteadyClock clock;
    SetupTemp temp(path_from_utf8("temp") / "ZILK-Setup-1", {}, clock);
    SetupState state{parse_setup_config(carried_description()).value(),
                     "",
                     {},
                     temp,
                     1,
                     clock,
                     system_registry(),
                     false,
                     std::nullopt};
    state.config.name = "ZILK Other";
    auto options = setup_window_options(state);
    EXPECT_EQ(options.label, "setup");
    EXPECT_EQ(options.page, "index.html");
    EXPECT_EQ(options.title, "ZILK Other Setup");
    EXPECT_EQ(options.width, 560);
    EXPECT_EQ(options.height, 448);
    EXPECT_FALSE(options.resizable);
    EXPECT_FALSE(options.visible);
    EXPECT_FALSE(options.decorations);
    EXPECT_TRUE(options.center);
    // Dark until the page paints; the page's storage goes with the program's own folder.
    EXPECT_EQ(options.background, (shell::Colour{28, 28, 28}));
    EXPECT_EQ(path_from_utf8(options.storage_folder),
              path_from_utf8("temp") / "ZILK-Setup-1" / "webview");
    ASSERT_TRUE(options.title_strip.has_value());
    EXPECT_EQ(options.title_strip->height, 41);
    EXPECT_EQ(options.title_strip->right_inset, 47);
}

#ifndef _WIN32
// Stands in for the time: each timer is handed to the test's script at once, which decides
// what happens on the main thread before it falls due.
class ScriptedClock final : public Clock {
public:
    using Script = std::function<void(duration delay, std::function<void()> work)>;
    explicit ScriptedClock(Script script) : script_(std::move(script)) {}
    time_point now() const override { return time_point(std::chrono::hours(1)); }
    void sleep_until(time_point) override {}
    bool sleep_until(time_point, std::stop_token) override { return true; }
    void call_at(time_point deadline, std::function<void()> work) override {
        script_(deadline - now(), std::move(work));
    }

private:
    Script script_;
};

void invoke_on_main(const std::string& command) {
    shell::headless::invoke("setup", command, Json::object(), shell::Reply([](bool, Json) {}));
}

struct WindowFixture {
    test::TempDir dir;
    ScriptedClock clock;
    SetupTemp temp;
    std::shared_ptr<SetupState> state;

    explicit WindowFixture(ScriptedClock::Script script)
        : clock(std::move(script)), temp(dir.path() / "ZILK-Setup-1", {}, clock),
          state(std::make_shared<SetupState>(
              SetupState{parse_setup_config(carried_description()).value(),
                         std::string(carried_description()),
                         {},
                         temp,
                         1,
                         clock,
                         system_registry(),
                         false,
                         std::nullopt})) {}
};

TEST(SetupWindow, APageThatNeverShowsTheWindowIsGivenUpOnInTime) {
    std::vector<Clock::duration> timers;
    WindowFixture f([&](Clock::duration delay, std::function<void()> work) {
        timers.push_back(delay);
        work(); // the limit passes with the window still hidden
    });
    auto run = run_setup_ui(f.state);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->page_failure, "the page did not show the window within 20 s");
    EXPECT_EQ(timers, std::vector<Clock::duration>{std::chrono::seconds(20)});
}

TEST(SetupWindow, APageGivenUpOnKeepsTheInstallItStartedAndStartsNoOther) {
    WindowFixture f([](Clock::duration, std::function<void()> work) { work(); });
    ASSERT_TRUE(f.state->installer->claim_for_page());
    f.state->installer->page_install_ended(true);
    auto run = run_setup_ui(f.state);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->page_failure, "the page did not show the window within 20 s");
    EXPECT_EQ(run->page_install, true);

    // The other way round: given up on first, the page installs nothing any more.
    WindowFixture later([](Clock::duration, std::function<void()> work) { work(); });
    run = run_setup_ui(later.state);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->page_install, std::nullopt);
    EXPECT_FALSE(later.state->installer->claim_for_page());
}

TEST(SetupWindow, APageThatShowedTheWindowKeepsItPastTheLimit) {
    WindowFixture f([](Clock::duration, std::function<void()> work) {
        shell::headless::post_to_main([work] {
            invoke_on_main("setup_ready");
            work();
            // Had the limit ended the run, this would come too late to be seen.
            shell::headless::post_to_main([] {
                auto window = shell::headless::window_record("setup");
                EXPECT_TRUE(window && window->visible);
                invoke_on_main("setup_close");
            });
        });
    });
    auto run = run_setup_ui(f.state);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->page_failure, std::nullopt);
}
#endif

} // namespace
} // namespace zilk::setup
