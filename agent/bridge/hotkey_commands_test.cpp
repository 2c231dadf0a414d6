#include "agent/bridge/hotkey_commands.hpp"
#include "agent/bridge/hotkeys.hpp"
#include "agent/core/invoke_for_tests.hpp"

#include <gtest/gtest.h>

using namespace zilk;

using zilk::test::invoke;

TEST(HotkeyCommands, PauseAndListThroughTheDispatcher) {
    core::CommandTable table(bridge::hotkey_commands());
    shell::ShellConfig config;
    config.version = "1.4.6";
    shell::App app(config);

    auto missing = invoke(table, app.handle(), "hotkeys_pause", Json::object());
    EXPECT_TRUE(missing.handled);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "invalid args `paused` for command `hotkeys_pause`: command "
                             "hotkeys_pause missing required key paused");

    auto paused = invoke(table, app.handle(), "hotkeys_pause", {{"paused", true}});
    EXPECT_TRUE(paused.ok);
    EXPECT_TRUE(bridge::hotkeys_paused());
    invoke(table, app.handle(), "hotkeys_pause", {{"paused", false}});
    EXPECT_FALSE(bridge::hotkeys_paused());

    auto bound = invoke(table, app.handle(), "hotkeys_bound", Json::object());
    EXPECT_TRUE(bound.ok);
    EXPECT_TRUE(bound.value.is_array());
}
