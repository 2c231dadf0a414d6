#include "agent/app/updates.hpp"
#include "agent/update/update_test_support.hpp"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace zilk::app {
namespace {

// An updater that announces "ZILK Agent updated to 1.4.6" at start-up.
std::shared_ptr<update::Updater> announcing(const update::test::TestData& data) {
    update::UpdaterSetup setup;
    setup.data_folder = data.folder();
    setup.download_folder = data.downloads();
    auto updater = std::make_shared<update::Updater>(std::move(setup));
    updater->change_update_file([](Json& file) { file["seen"] = Json{{"zilk.agent", "1.4.5"}}; });
    updater->store_app_handle({"1.4.6", nullptr});
    updater->announce_updated_products();
    return updater;
}

TEST(UpdateNotice, ShownOnceWhenAPluginConnectsAndTheLauncherIsInstalled) {
    update::test::TestData data;
    struct Case {
        const char* name;
        bool connected;
        bool launcher;
        Json launcher_section;
        bool shown;
        bool kept; // still there for a later connection
    };
    const Case cases[] = {
        {"nothing connected", false, true, Json::object(), false, true},
        {"no Launcher", true, false, Json::object(), false, true},
        {"toasts on by default", true, true, Json::object(), true, false},
        {"toasts on", true, true, Json{{"toast", {{"enabled", true}}}}, true, false},
        {"toasts off", true, true, Json{{"toast", {{"enabled", false}}}}, false, false},
        {"toasts off only for a JSON false", true, true, Json{{"toast", {{"enabled", "false"}}}},
         true, false},
    };
    for (const auto& c : cases) {
        auto updater = announcing(data);
        auto notice = take_update_notice(c.connected, c.launcher, *updater, c.launcher_section);
        EXPECT_EQ(notice.has_value(), c.shown) << c.name;
        if (notice) {
            EXPECT_EQ(*notice, "ZILK Agent updated to 1.4.6") << c.name;
        }
        EXPECT_EQ(take_update_notice(true, true, *updater, Json::object()).has_value(), c.kept)
            << c.name;
    }
}

#if GTEST_HAS_DEATH_TEST
// Every quit of the agent goes through its ender. One that finds the shell stopped (the agent's
// end under way, writing what is in line) or gone leaves the process to that end instead of
// ending it: the process ends here with the test's own code.
TEST(AgentEnder, AQuitThatFindsTheShellStoppedLeavesTheProcessToTheAgentsEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::function<void(int)> gone;
            {
                shell::App app(shell::ShellConfig{});
                auto ran = app.run(
                    [](const shell::AppHandle& handle) -> Result<void> {
                        (void)handle.request_exit(0);
                        return {};
                    },
                    nullptr);
                if (!ran) {
                    std::_Exit(3);
                }
                agent_ender(app.handle())(0);
                gone = agent_ender(app.handle());
            }
            gone(0);
            std::_Exit(7);
        },
        testing::ExitedWithCode(7), "");
}
#endif

} // namespace
} // namespace zilk::app
