#include "platform/folder_events.hpp"

#include "base/files.hpp"
#include "base/test_support.hpp"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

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

// Proves that every change made before it has been told: one thread tells every folder in the
// order of the changes, so once a change in a folder watched only for it is told, every change
// before it has been. A folder of its own each time, since one write is several events of the
// system, which may be read and told apart: a folder written before could answer with a late
// event of its last write.
class RoundTrip {
public:
    RoundTrip(FolderEventThread& thread, fs::path base) : thread_(thread), base_(std::move(base)) {}

    testing::AssertionResult operator()() {
        fs::path folder = base_ / std::to_string(++made_);
        if (auto made = create_folders(folder); !made) {
            return testing::AssertionFailure() << "cannot make " << folder << ": " << made.error();
        }
        Events events;
        auto watch = thread_.watch(folder, false, events.handler());
        if (!watch) {
            return testing::AssertionFailure()
                   << "cannot watch " << folder << ": " << watch.error();
        }
        if (auto written = write_file(folder / "m", "x"); !written) {
            return testing::AssertionFailure()
                   << "cannot write in " << folder << ": " << written.error();
        }
        if (!events.wait_past(0)) {
            return testing::AssertionFailure()
                   << "the round trip's change in " << folder << " was not told";
        }
        return testing::AssertionSuccess();
    }

private:
    FolderEventThread& thread_;
    const fs::path base_;
    int made_ = 0;
};

// Makes the system's threads and counts them; refuses the first `refusals`.
class CountingMaker {
public:
    explicit CountingMaker(int refusals = 0) : refusals_(refusals) {}
    FolderEventThread::ThreadMaker maker() {
        return [this](std::function<void()> body) -> Result<std::thread> {
            if (refusals_.fetch_sub(1) > 0) {
                return fail("Resource temporarily unavailable");
            }
            ++made_;
            return FolderEventThread::make_system_thread(std::move(body));
        };
    }
    int made() const { return made_; }

private:
    std::atomic<int> refusals_;
    std::atomic<int> made_ = 0;
};

TEST(FolderEvents, ReportChangesBelowTheFolderAlsoInFoldersMadeLater) {
    test::TempDir dir;
    Events events;
    FolderEventThread thread;
    auto watch = thread.watch(dir.path(), true, events.handler());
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

// The events follow the folder they began on, not its path. A subfolder deleted or moved away
// is only a change. The folder itself deleted and made again, or moved away with another moved
// to its path, must not leave events that watch nothing there and say nothing: they are lost
// (and then tell of the folder moved away no more), or name another folder than the one at the
// path (a folder made again may have the same identity, its number used again at once), or
// still tell the changes at the path (Wine, whose events of a folder deleted and made again go
// on). The path watched again has its events.
TEST(FolderEvents, AFolderMadeAgainOrSwappedAtItsPathIsNotWatchedUnawares) {
    struct Case {
        const char* name;
        void (*replace)(const fs::path& folder);
        const char* lost; // where the system tells of it
    };
    const Case cases[] = {
        {"deleted and made again",
         [](const fs::path& folder) {
             fs::remove_all(folder);
             fs::create_directory(folder);
         },
#ifdef _WIN32
         nullptr},
#else
         "the folder was deleted"},
#endif
        {"swapped by two renames",
         [](const fs::path& folder) {
             fs::path other = folder.string() + ".new";
             fs::create_directory(other);
             fs::rename(folder, folder.string() + ".old");
             fs::rename(other, folder);
         },
#ifdef _WIN32
         // Windows tells a folder's handle nothing of the folder's own move.
         nullptr},
#else
         "the folder was moved away"},
#endif
    };
    test::TempDir dir;
    FolderEventThread thread;
    RoundTrip round_trip(thread, dir.path() / "round trips");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = dir.path() / "Footage";
        fs::path moved = folder.string() + ".old";
        fs::create_directories(folder / "sub");
        fs::create_directories(folder / "sub2");
        Events events;
        auto watch = thread.watch(folder, true, events.handler());
        ASSERT_TRUE(watch) << watch.error();
        auto before = folder_identity(folder);
        ASSERT_TRUE(before) << before.error();
        ASSERT_EQ((*watch)->watched(), *before);

        fs::remove_all(folder / "sub");
        fs::rename(folder / "sub2", dir.path() / "sub2");
        ASSERT_TRUE(round_trip());
        EXPECT_TRUE(events.wait_past(0)) << "no event of the subfolders deleted and moved away";
        EXPECT_EQ((*watch)->lost(), std::nullopt);

        c.replace(folder);
        auto after = folder_identity(folder);
        ASSERT_TRUE(after) << after.error();
        ASSERT_TRUE(round_trip());
        if (c.lost) {
            EXPECT_EQ((*watch)->lost(), c.lost);
        }
        if (!(*watch)->lost() && (*watch)->watched() == *after) {
            int told = events.count();
            ASSERT_TRUE(write_file(folder / "a.mov", "x"));
            EXPECT_TRUE(events.wait_past(told)) << "events that watch nothing at the path";
        }
        if ((*watch)->lost() && fs::exists(moved)) {
            int told = events.count();
            ASSERT_TRUE(write_file(moved / "c.mov", "x"));
            ASSERT_TRUE(round_trip());
            EXPECT_EQ(events.count(), told) << "an event of the folder moved away";
        }

        Events again_events;
        auto again = thread.watch(folder, true, again_events.handler());
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ((*again)->watched(), *after);
        ASSERT_TRUE(write_file(folder / "b.mov", "x"));
        EXPECT_TRUE(again_events.wait_past(0)) << "no event of the path watched again";
        EXPECT_EQ((*again)->lost(), std::nullopt);
        watch->reset();
        again->reset();
        fs::remove_all(folder);
        fs::remove_all(moved);
        fs::remove_all(dir.path() / "sub2");
    }
}

TEST(FolderEvents, AMissingFolderCannotBeWatched) {
    test::TempDir dir;
    Events events;
    FolderEventThread thread;
    EXPECT_FALSE(thread.watch(dir.path() / "missing", true, events.handler()));
}

// More folders than one wait of the system takes (64 handles on Windows).
TEST(FolderEvents, ManyFoldersShareOneThreadAndEachHasItsEvents) {
    constexpr int folders = 80;
    test::TempDir dir;
    CountingMaker counting;
    FolderEventThread thread(counting.maker());
    std::vector<Events> events(folders);
    std::vector<std::unique_ptr<FolderEvents>> watches;
    for (int i = 0; i < folders; ++i) {
        fs::path folder = dir.path() / std::to_string(i);
        fs::create_directories(folder / "sub");
        auto watch = thread.watch(folder, true, events[i].handler());
        ASSERT_TRUE(watch) << watch.error();
        watches.push_back(std::move(*watch));
    }
    EXPECT_EQ(counting.made(), 1);
#ifdef _WIN32
    // Wine tells of no change in a subfolder that was there before the watch began.
    const fs::path below = "";
#else
    const fs::path below = "sub";
#endif
    for (int i = 0; i < folders; ++i) {
        ASSERT_TRUE(write_file(dir.path() / std::to_string(i) / below / "a.mov", "x"));
    }
    for (int i = 0; i < folders; ++i) {
        EXPECT_TRUE(events[i].wait_past(0)) << "no event for folder " << i;
    }
    watches.clear();
    EXPECT_EQ(counting.made(), 1);
}

TEST(FolderEvents, AThreadThatCannotBeMadeFailsTheWatchAndTheNextWatchTriesAgain) {
    test::TempDir dir;
    CountingMaker counting(1);
    FolderEventThread thread(counting.maker());
    Events events;
    auto refused = thread.watch(dir.path(), true, events.handler());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "cannot start the thread of change events: Resource temporarily unavailable");

    auto watch = thread.watch(dir.path(), true, events.handler());
    ASSERT_TRUE(watch) << watch.error();
    ASSERT_TRUE(write_file(dir.path() / "a.mov", "x"));
    EXPECT_TRUE(events.wait_past(0));
    EXPECT_EQ(counting.made(), 1);
}

#ifndef _WIN32
// A folder watched whole and a subfolder of it watched on its own share the subfolder's one
// inotify watch: dropping either leaves the other its events there. (On Windows each folder
// has a handle of its own; Wine, besides, ends a whole folder's events in a subfolder when a
// handle of that subfolder closes.)
TEST(FolderEvents, FoldersThatOverlapKeepTheirEventsWhenTheOtherIsDropped) {
    test::TempDir dir;
    FolderEventThread thread;
    for (bool drop_outer : {true, false}) {
        SCOPED_TRACE(drop_outer ? "the outer folder dropped" : "the inner folder dropped");
        fs::path outer_folder = dir.path() / (drop_outer ? "one" : "two");
        fs::create_directories(outer_folder);
        Events outer_events;
        Events inner_events;
        auto outer = thread.watch(outer_folder, true, outer_events.handler());
        ASSERT_TRUE(outer) << outer.error();
        // Made once the outer folder is watched, so that it is watched first as part of the
        // outer folder: its event tells that it is.
        fs::path inner = outer_folder / "inner";
        fs::create_directories(inner);
        ASSERT_TRUE(outer_events.wait_past(0));
        auto inside = thread.watch(inner, false, inner_events.handler());
        ASSERT_TRUE(inside) << inside.error();

        int outer_before = outer_events.count();
        ASSERT_TRUE(write_file(inner / "a.mov", "x"));
        ASSERT_TRUE(outer_events.wait_past(outer_before));
        ASSERT_TRUE(inner_events.wait_past(0));
        Events& kept = drop_outer ? inner_events : outer_events;
        (drop_outer ? *outer : *inside).reset();
        int before = kept.count();
        ASSERT_TRUE(write_file(inner / "b.mov", "x"));
        EXPECT_TRUE(kept.wait_past(before));
    }
}
#endif

// Events keep coming in every folder while the handles are dropped one by one, each while its
// handler runs: the drop waits for that call, and once it has returned, that folder's handler
// is never called again (its state is gone then).
TEST(FolderEvents, DroppingWhileEventsFireStopsThemAtOnce) {
    constexpr int folders = 8;
    test::TempDir dir;
    FolderEventThread thread;
    struct Folder {
        bool dropping = false;
        bool in_call = false;
        bool dropped = false;
        std::unique_ptr<int> calls = std::make_unique<int>(0);
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Folder> state(folders);
    int late_calls = 0;
    std::vector<std::unique_ptr<FolderEvents>> watches;
    for (int i = 0; i < folders; ++i) {
        fs::create_directories(dir.path() / std::to_string(i));
        auto watch = thread.watch(dir.path() / std::to_string(i), true, [&, i] {
            std::unique_lock guard(lock);
            Folder& folder = state[i];
            if (folder.dropped) {
                ++late_calls;
                return;
            }
            ++*folder.calls;
            if (folder.dropping && !folder.in_call) {
                folder.in_call = true;
                changed.notify_all();
                // A drop that does not wait for this call ends meanwhile; one that waits lets
                // the call end first.
                changed.wait_for(guard, 100ms, [&] { return folder.dropped; });
                late_calls += folder.dropped ? 1 : 0;
            }
        });
        ASSERT_TRUE(watch) << watch.error();
        watches.push_back(std::move(*watch));
    }
    std::atomic<bool> writing = true;
    std::thread writer([&] {
        for (int round = 0; writing; ++round) {
            (void)write_file(dir.path() / std::to_string(round % folders) / "a.mov", "x");
        }
    });
    for (int i = 0; i < folders; ++i) {
        {
            std::unique_lock guard(lock);
            state[i].dropping = true;
            ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return state[i].in_call; }))
                << "no event for folder " << i;
        }
        watches[i].reset();
        std::lock_guard guard(lock);
        state[i].dropped = true;
        state[i].calls.reset();
        changed.notify_all();
    }
    writing = false;
    writer.join();
    std::lock_guard guard(lock);
    EXPECT_EQ(late_calls, 0);
}

#ifndef _WIN32
// A burst larger than the system's queue of events is told to every folder still watched, since
// the events lost may be any folder's; a folder whose events ended earlier told its loss then and
// is told nothing more. The thread is held in a call while the queue fills.
TEST(FolderEvents, AnOverflowIsToldToTheFoldersStillWatchedAndNotToOneLostBefore) {
    auto limit_text = read_file("/proc/sys/fs/inotify/max_queued_events");
    ASSERT_TRUE(limit_text) << limit_text.error();
    const long limit = std::stol(*limit_text);
    if (limit > (1 << 20)) {
        GTEST_SKIP() << "the system's queue holds " << limit << " events: too many to fill here";
    }
    test::TempDir dir;
    fs::path held = dir.path() / "held";
    fs::path lost = dir.path() / "lost";
    fs::path still = dir.path() / "still";
    for (const fs::path& folder : {held, lost, still}) {
        fs::create_directories(folder);
    }
    FolderEventThread thread;
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false;
    bool let_go = false;
    auto hold = thread.watch(held, false, [&] {
        std::unique_lock guard(lock);
        if (!holding) {
            holding = true;
            changed.notify_all();
            changed.wait(guard, [&] { return let_go; });
        }
    });
    ASSERT_TRUE(hold) << hold.error();
    auto release = [&] {
        std::lock_guard guard(lock);
        let_go = true;
        changed.notify_all();
    };
    // Lets the thread go however the test ends, before the held folder's handle is dropped.
    struct Releases {
        std::function<void()> release;
        ~Releases() { release(); }
    } releases{release};
    Events lost_events;
    auto losing = thread.watch(lost, false, lost_events.handler());
    ASSERT_TRUE(losing) << losing.error();
    Events still_events;
    auto watching = thread.watch(still, false, still_events.handler());
    ASSERT_TRUE(watching) << watching.error();

    ASSERT_TRUE(write_file(held / "a", "x"));
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return holding; }))
            << "no event of the held folder";
    }
    fs::rename(lost, dir.path() / "lost.moved");
    // Two events a rename, none the same as the one before, so the system merges none.
    for (long i = 0; i <= limit / 2; ++i) {
        fs::rename(held / (i % 2 ? "b" : "a"), held / (i % 2 ? "a" : "b"));
    }
    release();
    ASSERT_TRUE(still_events.wait_past(0)) << "the overflow was not told to a folder still watched";
    RoundTrip round_trip(thread, dir.path() / "round trips");
    ASSERT_TRUE(round_trip());
    EXPECT_EQ((*losing)->lost(), "the folder was moved away");
    EXPECT_EQ(lost_events.count(), 1) << "a folder told of the overflow after its loss";
    EXPECT_EQ((*watching)->lost(), std::nullopt);
}

TEST(FolderEvents, AreLostWhenTheLimitOfWatchesIsReachedAndOthersKeepTheirs) {
    test::TempDir dir;
    fs::path limited = dir.path() / "limited";
    fs::path other = dir.path() / "other";
    fs::create_directories(limited / "one");
    fs::create_directories(other);
    FolderEventThread thread;
    Events events;
    auto refused = thread.watch(limited, true, events.handler(), 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the system's limit of folder watches is reached");

    Events other_events;
    auto kept = thread.watch(other, true, other_events.handler());
    ASSERT_TRUE(kept) << kept.error();
    auto watch = thread.watch(limited, true, events.handler(), 2);
    ASSERT_TRUE(watch) << watch.error();
    fs::create_directories(limited / "two");
    ASSERT_TRUE(events.wait_past(0));
    EXPECT_EQ((*watch)->lost(), "the system's limit of folder watches is reached");

    ASSERT_TRUE(write_file(other / "a.mov", "x"));
    EXPECT_TRUE(other_events.wait_past(0));
    EXPECT_EQ((*kept)->lost(), std::nullopt);
}
#endif

} // namespace
} // namespace zilk::platform
