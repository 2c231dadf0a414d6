#include "agent/hostinput/hotkey_commands.hpp"
#include "agent/hostinput/hotkeys.hpp"
#include "shell/invoke_for_tests.hpp"

#include <gtest/gtest.h>

using namespace zilk;

using zilk::test::invoke;

TEST(HotkeyCommands, PauseAndListThroughTheDispatcher) {
    shell::CommandTable table(hostinput::hotkey_commands());
    shell::ShellConfig config;
    config.version = "1.4.6";
    shell::App app(config);
    auto hotkeys = std::make_shared<hostinput::HotkeyService>();

    auto absent = invoke(table, app.handle(), "hotkeys_bound", Json::object());
    EXPECT_FALSE(absent.ok);
    EXPECT_EQ(absent.value, "the hotkeys are not running");
    ASSERT_TRUE(app.handle().manage(hotkeys));

    auto missing = invoke(table, app.handle(), "hotkeys_pause", Json::object());
    EXPECT_TRUE(missing.handled);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "invalid args `paused` for command `hotkeys_pause`: command "
                             "hotkeys_pause missing required key paused");

    auto paused = invoke(table, app.handle(), "hotkeys_pause", {{"paused", true}});
    EXPECT_TRUE(paused.ok);
    EXPECT_EQ(paused.value, Json(nullptr));
    EXPECT_TRUE(hotkeys->paused());
    invoke(table, app.handle(), "hotkeys_pause", {{"paused", false}});
    EXPECT_FALSE(hotkeys->paused());

    hotkeys->bind("watcher", {{"sync", "Sync now", hostinput::Chord{0x57, true}, false, {}}},
                  [](const std::string&, const hostinput::WindowTarget&) {});
    auto bound = invoke(table, app.handle(), "hotkeys_bound", Json::object());
    EXPECT_TRUE(bound.ok);
    EXPECT_EQ(bound.value, parse_json(R"([{"owner":"watcher","id":"sync","label":"Sync now",
                                           "key":"Ctrl+W","app":null}])")
                               .value());
}
