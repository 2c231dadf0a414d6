#include "agent/launcher/background_jobs.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace zilk;
using namespace zilk::launcher;
using testing::ElementsAre;

namespace {

constexpr auto patience = std::chrono::seconds(30);

// Counts the threads made; each waits for the gate before its first job, so that a test can
// pile jobs up behind it.
struct GatedThreads {
    std::atomic<int> made{0};
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();

    BackgroundJobs::ThreadMaker maker() {
        return [this](std::function<void()> body) {
            ++made;
            return core::BlockingCalls::make_system_thread([gate = gate, body = std::move(body)] {
                gate.wait();
                body();
            });
        };
    }
};

// Releases a promise when the last copy of it goes: tells when what a job held was let go.
std::shared_ptr<void> token(std::promise<void>& gone) {
    return std::shared_ptr<void>(nullptr, [&gone](void*) { gone.set_value(); });
}

} // namespace

// As a flood of hellos asks: each kind keeps one job running and only the newest waiting, on
// one thread of its own, and the kinds do not wait for each other.
TEST(BackgroundJobs, AFloodKeepsOneJobRunningAndTheNewestWaitingPerKind) {
    GatedThreads threads;
    BackgroundJobs jobs(threads.maker());
    std::mutex lock;
    std::vector<int> scans;
    std::vector<int> runs;
    std::atomic<int> on_caller{0};
    auto caller = std::this_thread::get_id();
    std::promise<void> replaced_gone;
    std::vector<BackgroundJobs::Taken> taken;
    for (int i = 0; i < 200; ++i) {
        auto held = i == 1 ? token(replaced_gone) : nullptr;
        auto scan = jobs.start(JobKind::template_scan, [&, i, held] {
            on_caller += std::this_thread::get_id() == caller ? 1 : 0;
            std::lock_guard guard(lock);
            scans.push_back(i);
        });
        auto run = jobs.start(JobKind::preset_index, [&, i] {
            std::lock_guard guard(lock);
            runs.push_back(i);
        });
        ASSERT_TRUE(scan && run);
        taken.push_back(*scan);
        taken.push_back(*run);
    }
    using enum BackgroundJobs::Taken;
    std::vector<BackgroundJobs::Taken> expected(400, waiting);
    expected[0] = expected[1] = running;
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(threads.made.load(), 2);
    // A replaced job lets go of what it held at once, not when its line gets to it.
    EXPECT_EQ(replaced_gone.get_future().wait_for(patience), std::future_status::ready);

    threads.open.set_value();
    jobs.wait();
    EXPECT_THAT(scans, ElementsAre(0, 199));
    EXPECT_THAT(runs, ElementsAre(0, 199));
    EXPECT_EQ(on_caller.load(), 0);

    // With the line idle, the next job has a thread of its own again.
    ASSERT_EQ(jobs.start(JobKind::template_scan, [&] { scans.push_back(200); }),
              BackgroundJobs::Taken::running);
    jobs.wait();
    EXPECT_THAT(scans, ElementsAre(0, 199, 200));
    EXPECT_EQ(threads.made.load(), 3);

    jobs.close();
    EXPECT_EQ(jobs.start(JobKind::template_scan, [&] { scans.push_back(201); }),
              BackgroundJobs::Taken::closed);
    EXPECT_THAT(scans, ElementsAre(0, 199, 200));
}

// Where the system gives no thread (a user's limit reached), the job is refused with the
// system's text and let go, nothing is thrown, and the next job tries again.
TEST(BackgroundJobs, AJobWithoutAThreadIsRefusedAndTheNextTriesAgain) {
    bool refuse = true;
    int made = 0;
    BackgroundJobs jobs([&](std::function<void()> body) -> Result<std::thread> {
        if (refuse) {
            return fail("Resource temporarily unavailable");
        }
        ++made;
        return core::BlockingCalls::make_system_thread(std::move(body));
    });
    std::atomic<int> ran{0};
    std::promise<void> gone;
    auto held = token(gone);
    auto refused = jobs.start(JobKind::preset_index, [&ran, held] { ++ran; });
    held.reset();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Resource temporarily unavailable");
    EXPECT_EQ(gone.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);

    refuse = false;
    EXPECT_EQ(jobs.start(JobKind::preset_index, [&ran] { ++ran; }), BackgroundJobs::Taken::running);
    jobs.wait();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(made, 1);
}

// Closing amid a flood drops the job that waits at once and waits only for the one that runs.
TEST(BackgroundJobs, ClosingDropsTheWaitingJobAndJoinsTheRunningOne) {
    GatedThreads threads;
    BackgroundJobs jobs(threads.maker());
    std::atomic<int> ran{0};
    ASSERT_EQ(jobs.start(JobKind::template_scan, [&ran] { ++ran; }),
              BackgroundJobs::Taken::running);
    std::promise<void> gone;
    auto held = token(gone);
    ASSERT_EQ(jobs.start(JobKind::template_scan, [&ran, held] { ran += 10; }),
              BackgroundJobs::Taken::waiting);
    held.reset();
    auto closed = std::async(std::launch::async, [&jobs] { jobs.close(); });
    ASSERT_EQ(gone.get_future().wait_for(patience), std::future_status::ready);
    threads.open.set_value();
    ASSERT_EQ(closed.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(jobs.start(JobKind::template_scan, [&ran] { ++ran; }), BackgroundJobs::Taken::closed);
}

// The last owner can go on a job's own thread (as when the agent quits during a template scan):
// that thread is left to end by itself, and the job ends without touching what the owner freed.
TEST(BackgroundJobs, AJobWhoseThreadTheOwnerGoesOnEndsByItself) {
    auto owner =
        std::make_shared<std::shared_ptr<BackgroundJobs>>(std::make_shared<BackgroundJobs>());
    std::promise<void> go;
    std::promise<void> ended;
    // Goes with the job's own things, the last of it that the test can see.
    auto held = token(ended);
    EXPECT_EQ((*owner)->start(JobKind::template_scan,
                              [owner, held, started = go.get_future().share()] {
                                  started.wait();
                                  owner->reset(); // the owner goes here, on this thread
                              }),
              BackgroundJobs::Taken::running);
    held.reset();
    owner.reset();
    go.set_value();
    ASSERT_EQ(ended.get_future().wait_for(patience), std::future_status::ready);
}
