#include "agent/watcher/watcher_start.hpp"

#include "platform/log_capture.hpp"

#include <gtest/gtest.h>

namespace zilk::watcher {
namespace {

std::vector<WatcherCommand> drain(WatcherChannel& channel) {
    std::vector<WatcherCommand> out;
    while (auto command = channel.try_receive()) {
        out.push_back(std::move(*command));
    }
    return out;
}

TEST(WatcherHotkeys, FollowTheSettingsSection) {
    struct Case {
        Json section;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        {Json::object(), {"sync"}},
        {Json(nullptr), {"sync"}},
        {{{"syncKey", 5}}, {"sync"}},
        {{{"syncKey", ""}}, {}},
        {{{"syncKey", "Ctrl+Nonsense"}, {"pauseKey", "Ctrl+Alt+P"}}, {"pause"}},
        {{{"pauseKey", ""}}, {"sync"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ids;
        for (const WatcherHotkey& key : watcher_hotkeys(c.section)) {
            ids.push_back(key.id);
        }
        EXPECT_EQ(ids, c.ids) << c.section.dump();
    }
    auto keys = watcher_hotkeys(Json::object());
    EXPECT_EQ(keys[0].chord, *hostinput::parse_chord("Ctrl+Alt+Shift+W"));
    EXPECT_EQ(keys[0].label, "Sync now");

    auto channel = std::make_shared<WatcherChannel>();
    WatcherHandle handle(channel);
    on_watcher_hotkey(handle, "pause");
    on_watcher_hotkey(handle, "sync");
    auto sent = drain(*channel);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<TogglePauseAll>(sent[0]));
    EXPECT_TRUE(std::holds_alternative<SyncAll>(sent[1]));
}

TEST(WatcherPluginHandler, TurnsMessagesIntoCommands) {
    zilk::test::LogCapture log;
    auto channel = std::make_shared<WatcherChannel>();
    WatcherPluginHandler handler(channel);
    EXPECT_TRUE(handler.message(3, {{"type", "imported"},
                                    {"project", "g"},
                                    {"folderId", "f"},
                                    {"ok", {"a", "b", "c"}},
                                    {"failed", Json::array()}}));
    EXPECT_TRUE(handler.message(
        3, {{"type", "imported"}, {"project", "g"}, {"folderId", "f"}, {"failed", {7, "x.mov"}}}));
    EXPECT_TRUE(handler.message(3, {{"type", "unwatchProject"}, {"project", 9}}));
    EXPECT_TRUE(handler.message(3, {{"type", "setPathMappings"}}));
    EXPECT_FALSE(handler.message(3, {{"type", "exec"}}));
    EXPECT_FALSE(handler.message(3, {{"type", 1}}));
    EXPECT_FALSE(handler.message(3, Json::array()));
    handler.disconnected(4);

    auto sent = drain(*channel);
    ASSERT_EQ(sent.size(), 4u);
    auto& failed = std::get<ImportFailed>(sent[0]);
    EXPECT_EQ(failed.failed, std::vector<std::string>{"x.mov"});
    EXPECT_EQ(failed.project, "g");
    EXPECT_EQ(std::get<UnwatchProject>(sent[1]).project, std::nullopt);
    EXPECT_EQ(std::get<SetPathMappings>(sent[2]).mappings, Json(nullptr));
    EXPECT_EQ(std::get<UnwatchProject>(sent[3]).connection, 4u);
    auto lines = log.lines();
    EXPECT_EQ(lines, (std::vector<std::string>{"watcher: plugin imported 3 file(s), 0 failed",
                                               "watcher: plugin imported 0 file(s), 1 failed"}));
}

} // namespace
} // namespace zilk::watcher
