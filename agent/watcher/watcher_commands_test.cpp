#include "agent/watcher/watcher_commands.hpp"

#include "platform/log_capture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zilk::watcher {
namespace {

Json project_message(const std::string& guid, int n, size_t folders = 0) {
    Json list = Json::array();
    for (size_t i = 0; i < folders; ++i) {
        list.push_back({{"id", fmt::format("f{}", i)}, {"path", fmt::format("/media/{}", i)}});
    }
    return {{"type", "watchProject"},
            {"project", {{"guid", guid}, {"name", "P"}, {"path", "/p.prproj"}}},
            {"n", n},
            {"folders", std::move(list)}};
}

// Each waiting command, read back in order, in a short form.
std::vector<std::string> drain(WatcherChannel& channel) {
    std::vector<std::string> out;
    while (auto command = channel.try_receive()) {
        out.push_back(std::visit(
            [](const auto& c) -> std::string {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, WatchProject>) {
                    return fmt::format("watch {} {} #{}", c.connection,
                                       c.message["project"]["guid"].template get<std::string>(),
                                       c.message["n"].template get<int>());
                } else if constexpr (std::is_same_v<T, UnwatchProject>) {
                    return fmt::format("unwatch {} {}", c.connection, c.project.value_or("*"));
                } else if constexpr (std::is_same_v<T, ImportFailed>) {
                    return fmt::format("failed {} {} {}", c.connection, c.project, c.failed.size());
                } else if constexpr (std::is_same_v<T, FolderChanged>) {
                    return fmt::format("changed {}", c.key);
                } else if constexpr (std::is_same_v<T, SetPathMappings>) {
                    return fmt::format("mappings {}", c.mappings.dump());
                } else if constexpr (std::is_same_v<T, SyncNow>) {
                    return fmt::format("sync {} {}", c.connection, c.project.value_or("*"));
                } else if constexpr (std::is_same_v<T, GetMachine>) {
                    return fmt::format("machine {}", c.connection);
                } else {
                    return "other";
                }
            },
            *command));
    }
    return out;
}

using Lines = std::vector<std::string>;

// A peer that sends its project again and again while the service is busy leaves one message
// waiting, its last, in the place of its first (so the project is met no later than it would
// have been); what others sent meanwhile keeps its place and is all there.
TEST(Channel, AFloodOfOneProjectLeavesItsLastMessageAndLosesNoOtherCommand) {
    WatcherChannel channel;
    for (int n = 0; n < 1000; ++n) {
        ASSERT_TRUE(channel.send(WatchProject{1, project_message("flood", n)}));
        if (n == 10) {
            ASSERT_TRUE(channel.send(WatchProject{2, project_message("real", 0)}));
            ASSERT_TRUE(channel.send(WatchProject{1, project_message("other", 0)}));
            ASSERT_TRUE(channel.send(ImportFailed{2, "real", "f1", {"a.mov"}}));
        }
        ASSERT_TRUE(channel.send(FolderChanged{uint64_t(n % 3)}));
        ASSERT_TRUE(channel.send(SetPathMappings{Json::array({n})}));
        ASSERT_TRUE(channel.send(GetMachine{1}));
        ASSERT_TRUE(channel.send(SyncNow{1, std::string("flood")}));
    }
    EXPECT_EQ(drain(channel), (Lines{"watch 1 flood #999", "changed 0", "mappings [999]",
                                     "machine 1", "sync 1 flood", "changed 1", "changed 2",
                                     "watch 2 real #0", "watch 1 other #0", "failed 2 real 1"}));
}

// An unwatch sent between two messages of a project is never passed by the later one, nor
// undone by the earlier one.
TEST(Channel, AnUnwatchDropsTheProjectsWaitingMessagesAndKeepsItsPlace) {
    struct Case {
        const char* name;
        std::optional<std::string> unwatched;
        Lines expected;
    };
    for (const Case& c : {
             Case{"the project",
                  "g",
                  {"watch 1 h #1", "watch 2 g #1", "unwatch 1 g", "watch 1 g #2"}},
             Case{"the connection", std::nullopt, {"watch 2 g #1", "unwatch 1 *", "watch 1 g #2"}},
         }) {
        SCOPED_TRACE(c.name);
        WatcherChannel channel;
        ASSERT_TRUE(channel.send(WatchProject{1, project_message("g", 1)}));
        ASSERT_TRUE(channel.send(WatchProject{1, project_message("h", 1)}));
        ASSERT_TRUE(channel.send(WatchProject{2, project_message("g", 1)}));
        ASSERT_TRUE(channel.send(UnwatchProject{1, c.unwatched}));
        ASSERT_TRUE(channel.send(UnwatchProject{1, c.unwatched})); // adds nothing
        ASSERT_TRUE(channel.send(WatchProject{1, project_message("g", 2)}));
        EXPECT_EQ(drain(channel), c.expected);
    }
}

// Projects that differ, each large, fill only their connection's share: the rest of its flood
// is dropped with one line, other connections' commands are taken, and the unwatch of its end
// always is. Past the whole bound the connection holding the most loses its waiting projects.
TEST(Channel, WhatWaitsIsBoundedForEachConnectionAndInAll) {
    test::LogCapture log;
    auto message = [](int n) { return project_message(fmt::format("p{:03}", n), n, 1000); };
    size_t one = 0;
    {
        WatcherChannel measure;
        ASSERT_TRUE(measure.send(WatchProject{1, message(0)}));
        one = measure.waiting_bytes();
    }
    ASSERT_GT(one, size_t{50} << 10);
    WatcherChannel channel(ChannelBounds{one * 10 + one / 2, one * 15 + one / 2});
    size_t taken = 0;
    for (int n = 0; n < 30; ++n) {
        taken += channel.send(WatchProject{1, message(n)}) ? 1 : 0;
    }
    EXPECT_EQ(taken, 10u);
    EXPECT_EQ(channel.waiting_bytes(), one * 10);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("watcher: dropping connection 1's commands: "))
        << log.lines()[0];
    EXPECT_TRUE(channel.send(UnwatchProject{1, std::nullopt}));
    EXPECT_LT(channel.waiting_bytes(), one);

    // Connection 2 fills its share, connection 3 holds less; the fourth's one message finds
    // no room in all, and the connection holding the most loses its waiting projects.
    for (int n = 0; n < 30; ++n) {
        (void)channel.send(WatchProject{2, message(n)});
    }
    for (int n = 0; n < 5; ++n) {
        ASSERT_TRUE(channel.send(WatchProject{3, message(n)}));
    }
    EXPECT_TRUE(channel.send(WatchProject{4, message(0)}));
    EXPECT_LE(channel.waiting_bytes(), one * 15 + one / 2);
    EXPECT_TRUE(log.lines().back().starts_with("watcher: dropped 10 waiting project message(s) "
                                               "of connection 2"))
        << log.lines().back();
    Lines got = drain(channel);
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got.front(), "unwatch 1 *");
    EXPECT_EQ(got[1], "watch 3 p000 #0");
    EXPECT_EQ(got.back(), "watch 4 p000 #0");
    EXPECT_EQ(channel.waiting_bytes(), 0u);
}

// However full a connection's share, the unwatch of its end is taken, and once: a peer that
// filled the channel before it went leaves no project watched for good, and the unwatch it may
// also send itself is no way past the bound.
TEST(Channel, TheUnwatchOfAConnectionsEndIsTakenWhenItsShareIsFull) {
    test::LogCapture log;
    WatcherChannel channel(ChannelBounds{4096, size_t{1} << 20});
    // The share filled with import failures, then with the smallest commands a peer can have
    // waiting (no larger than the unwatch) until not one more is taken.
    const std::vector<std::string> failed(5, std::string(100, 'x'));
    size_t large = 0;
    while (channel.send(ImportFailed{1, "p", "f1", failed})) {
        ASSERT_LT(++large, 100u) << "the connection's share never filled";
    }
    size_t small = 0;
    while (channel.send(ImportFailed{1, "", "", {}})) {
        ASSERT_LT(++small, 100u) << "the connection's share never filled";
    }
    ASSERT_GT(large, 0u);
    EXPECT_TRUE(channel.send(UnwatchProject{1, std::nullopt}));
    const size_t held = channel.waiting_bytes();
    EXPECT_TRUE(channel.send(UnwatchProject{1, std::nullopt}));
    EXPECT_EQ(channel.waiting_bytes(), held);
    Lines expected(large, "failed 1 p 5");
    expected.insert(expected.end(), small, "failed 1  0");
    expected.push_back("unwatch 1 *");
    EXPECT_EQ(drain(channel), expected);
}

} // namespace
} // namespace zilk::watcher
