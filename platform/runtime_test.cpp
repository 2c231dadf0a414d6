#include <utility> // before Asio: Boost 1.74's coroutine support needs it under GCC 12

#include "platform/runtime.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
using zilk::platform::Runtime;

TEST(Runtime, RunsPostedWorkOnThePool) {
    Runtime runtime(2);
    std::promise<std::thread::id> ran;
    runtime.post([&] { ran.set_value(std::this_thread::get_id()); });
    auto future = ran.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST(Runtime, TimersRunOnceAfterTheirDelayUnlessCancelled) {
    // One pool thread: the work of timers that fell due runs in the order of their deadlines.
    Runtime runtime(1);
    std::atomic<int> cancelled_runs{0};
    auto cancelled = runtime.run_after(50ms, [&] { ++cancelled_runs; });
    cancelled.cancel();

    struct Fired {
        std::chrono::steady_clock::duration after;
        int cancelled_runs;
    };
    std::promise<Fired> fired;
    auto start = std::chrono::steady_clock::now();
    auto timer = runtime.run_after(60ms, [&] {
        fired.set_value({std::chrono::steady_clock::now() - start, cancelled_runs.load()});
    });
    auto future = fired.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    auto [after, runs_before] = future.get();
    EXPECT_GE(after, 60ms);
    // The cancelled timer's deadline came first: had its work not been dropped, it would have
    // run before this one's.
    EXPECT_EQ(runs_before, 0);
    timer.cancel(); // after the run: harmless
}

TEST(Runtime, StopDropsPendingWorkAndJoins) {
    std::atomic<bool> ran{false};
    {
        Runtime runtime(1);
        runtime.run_after(10s, [&] { ran = true; });
        runtime.stop();
        runtime.stop();
    }
    EXPECT_FALSE(ran);
}

// Work handed to a stopped runtime is dropped at once, on the caller's thread: nothing keeps it
// for a pool or a context that will never run it again.
TEST(Runtime, AStoppedRuntimeTakesNothingIn) {
    Runtime runtime(1);
    runtime.stop();
    std::atomic<int> ran{0};
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> held = token;
    runtime.post([&ran, token] { ++ran; });
    runtime.post_io([&ran, token] { ++ran; });
    auto timer = runtime.run_after(0ms, [&ran, token] { ++ran; });
    token.reset();
    EXPECT_TRUE(held.expired());
    timer.cancel();
    EXPECT_EQ(ran.load(), 0);
}

TEST(Runtime, BlockingWorkDoesNotHoldTheIoThreadUp) {
    Runtime runtime(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> blocked_started;
    runtime.post([&, released] {
        blocked_started.set_value();
        released.wait();
    });
    blocked_started.get_future().wait();

    // The pool's one thread is busy; the I/O thread and the timers still serve.
    std::promise<std::thread::id> io_ran;
    boost::asio::post(runtime.context(), [&] { io_ran.set_value(std::this_thread::get_id()); });
    auto io = io_ran.get_future();
    ASSERT_EQ(io.wait_for(5s), std::future_status::ready);
    std::thread::id io_thread = io.get();
    EXPECT_NE(io_thread, std::this_thread::get_id());

    // What a timer runs may block too: it runs on the pool, once the pool is free.
    std::promise<std::thread::id> timer_ran;
    auto timer = runtime.run_after(1ms, [&] { timer_ran.set_value(std::this_thread::get_id()); });
    release.set_value();
    auto timed = timer_ran.get_future();
    ASSERT_EQ(timed.wait_for(5s), std::future_status::ready);
    EXPECT_NE(timed.get(), io_thread);
}

// Work under way on the pool sees the stop begin, so that long work gives up: `stop` waits for
// it, and ends as soon as it does.
TEST(Runtime, WorkUnderWayOnThePoolSeesTheStopBegin) {
    Runtime runtime(1);
    std::promise<void> started;
    std::atomic<bool> saw_stop{false};
    runtime.post([&] {
        EXPECT_FALSE(runtime.stopping());
        started.set_value();
        // The limit only ends a broken test.
        auto limit = std::chrono::steady_clock::now() + 60s;
        while (!runtime.stopping() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
        saw_stop = runtime.stopping();
    });
    started.get_future().wait();
    runtime.stop();
    EXPECT_TRUE(saw_stop) << "the work never saw the stop begin";
    EXPECT_TRUE(runtime.stopping());
}
