#include "platform/folder_events.hpp"

#include "base/files.hpp"
#include "base/test_support.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace zilk::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Counts the events; a test waits for the next one with a limit of real time, there only so that
// a broken test ends.
class Events {
public:
    std::function<void()> handler() {
        return [this] {
            std::lock_guard guard(lock_);
            ++count_;
            changed_.notify_all();
        };
    }
    bool wait_past(int count) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 10s, [&] { return count_ > count; });
    }
    int count() {
        std::lock_guard guard(lock_);
        return count_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int count_ = 0;
};

TEST(FolderEvents, ReportChangesBelowTheFolderAlsoInFoldersMadeLater) {
    test::TempDir dir;
    Events events;
    auto watch = watch_folder_events(dir.path(), true, events.handler());
    ASSERT_TRUE(watch) << watch.error();
    fs::create_directories(dir.path() / "new" / "deeper");
    ASSERT_TRUE(events.wait_past(0));
    // Give the new folders' watches their start: a change at the top is the round trip.
    int before = events.count();
    ASSERT_TRUE(write_file(dir.path() / "top.mov", "x"));
    ASSERT_TRUE(events.wait_past(before));
    before = events.count();
    ASSERT_TRUE(write_file(dir.path() / "new" / "deeper" / "a.mov", "x"));
    EXPECT_TRUE(events.wait_past(before));
    EXPECT_EQ((*watch)->lost(), std::nullopt);
}

TEST(FolderEvents, AMissingFolderCannotBeWatched) {
    test::TempDir dir;
    Events events;
    EXPECT_FALSE(watch_folder_events(dir.path() / "missing", true, events.handler()));
}

#ifndef _WIN32
TEST(FolderEvents, AreLostWhenTheLimitOfWatchesIsReached) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "one");
    Events events;
    auto refused = watch_folder_events(dir.path(), true, events.handler(), 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the system's limit of folder watches is reached");

    auto watch = watch_folder_events(dir.path(), true, events.handler(), 2);
    ASSERT_TRUE(watch) << watch.error();
    fs::create_directories(dir.path() / "two");
    ASSERT_TRUE(events.wait_past(0));
    EXPECT_EQ((*watch)->lost(), "the system's limit of folder watches is reached");
}
#endif

} // namespace
} // namespace zilk::platform
