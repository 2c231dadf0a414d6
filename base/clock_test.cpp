#include "base/clock.hpp"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zilk {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, ASleeperWakesWhenTheTimeReachesItsDeadline) {
    ManualClock clock;
    const auto start = clock.now();
    auto slept = std::async(std::launch::async, [&] {
        clock.sleep_for(30ms);
        return clock.now() - start;
    });
    ASSERT_TRUE(clock.wait_for_sleeps(1));
    clock.advance(20ms);
    // Short of the deadline the sleeper is still there for a second sleeper to meet.
    auto second = std::async(std::launch::async, [&] { clock.sleep_for(5ms); });
    ASSERT_TRUE(clock.wait_for_sleeps(2));
    EXPECT_EQ(slept.wait_for(0s), std::future_status::timeout);
    clock.advance(15ms);
    second.get();
    EXPECT_EQ(slept.get(), 35ms);
    EXPECT_EQ(clock.sleeps(), 2u);
}

TEST(ManualClock, SleepingMovesTheTimeWhenAsked) {
    ManualClock clock(true);
    const auto start = clock.now();
    clock.sleep_for(20ms);
    clock.sleep_until(start + 5ms); // already past: returns at once
    clock.advance(1ms);
    EXPECT_EQ(clock.now() - start, 21ms);
    EXPECT_EQ(clock.sleeps(), 2u);
}

TEST(ManualClock, TimersRunInDeadlineOrderWhenTheTimeReachesThem) {
    ManualClock clock;
    const auto start = clock.now();
    std::vector<std::pair<char, Clock::duration>> ran;
    auto record = [&](char name) { ran.emplace_back(name, clock.now() - start); };
    clock.call_after(20ms, [&] { record('b'); });
    clock.call_after(10ms, [&] {
        record('a');
        clock.call_after(15ms, [&] { record('c'); }); // set by a timer, due in the same advance
    });
    clock.advance(19ms);
    EXPECT_EQ(ran, (std::vector<std::pair<char, Clock::duration>>{{'a', 10ms}}));
    clock.advance(6ms);
    EXPECT_EQ(ran, (std::vector<std::pair<char, Clock::duration>>{
                       {'a', 10ms}, {'b', 20ms}, {'c', 25ms}}));
    EXPECT_EQ(clock.timers(), 0u);
    EXPECT_EQ(clock.now() - start, 25ms);
}

// A timer's work that moves the time on itself (the updater's checks do, through a test's
// download) leaves the time where it put it.
TEST(ManualClock, TimeMovedOnByATimerNeverGoesBack) {
    ManualClock clock;
    const auto start = clock.now();
    clock.call_after(10ms, [&] { clock.advance(100ms); });
    clock.advance(20ms);
    EXPECT_EQ(clock.now() - start, 110ms);
}

// Stoppable sleeps end at their deadline with true, or when stopped with false, in both clocks.
TEST(Clock, AStoppableSleepEndsAtItsDeadlineOrWhenStopped) {
    ManualClock manual;
    std::stop_source manual_stop;
    auto reached = std::async(std::launch::async,
                              [&] { return manual.sleep_for(30ms, manual_stop.get_token()); });
    ASSERT_TRUE(manual.wait_for_sleeps(1));
    manual.advance(30ms);
    EXPECT_TRUE(reached.get());
    auto stopped = std::async(std::launch::async,
                              [&] { return manual.sleep_for(1h, manual_stop.get_token()); });
    ASSERT_TRUE(manual.wait_for_sleeps(2));
    manual_stop.request_stop();
    EXPECT_FALSE(stopped.get());

    SteadyClock steady;
    std::stop_source steady_stop;
    EXPECT_TRUE(steady.sleep_for(1ms, steady_stop.get_token()));
    auto cut = std::async(std::launch::async,
                          [&] { return steady.sleep_for(1h, steady_stop.get_token()); });
    steady_stop.request_stop();
    EXPECT_FALSE(cut.get());
}

TEST(SteadyClock, TimersRunOnItsOwnThreadAndTheEndDropsThePendingOnes) {
    std::promise<std::thread::id> ran;
    auto ran_on = ran.get_future();
    {
        SteadyClock clock;
        clock.call_after(1h, [] { ADD_FAILURE() << "a pending timer ran"; });
        clock.call_after(1ms, [&] { ran.set_value(std::this_thread::get_id()); });
        EXPECT_NE(ran_on.get(), std::this_thread::get_id());
    }
}

// What the end of a program relies on: once stopped, no timer of the clock is left holding
// anything, and a timer set later is dropped at once. The stop comes while the clock's thread
// waits for the pending timer's deadline, which the thread must not read again once the stop has
// dropped the timer: the thread says it is about to wait with the clock's lock held, and lets the
// lock go only in its wait, so the stop, which takes the lock, finds it waiting. Whether the
// woken thread would read the dropped deadline before or after the stop frees it is the
// scheduler's choice, so the stop is tried many times over.
TEST(SteadyClock, StoppingDropsThePendingTimersAndAnySetLater) {
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        std::promise<void> waiting;
        std::atomic<bool> said{false};
        SteadyClock clock([&] {
            if (!said.exchange(true)) {
                waiting.set_value();
            }
        });
        auto pending = std::make_shared<int>();
        std::weak_ptr<int> pending_held = pending;
        clock.call_after(1h, [pending] { ADD_FAILURE() << "a pending timer ran"; });
        pending.reset();
        ASSERT_EQ(waiting.get_future().wait_for(10s), std::future_status::ready)
            << "the clock's thread never waited for the pending timer's deadline";
        clock.stop();
        ASSERT_TRUE(pending_held.expired());

        auto later = std::make_shared<int>();
        std::weak_ptr<int> later_held = later;
        clock.call_after(0ms, [later] { ADD_FAILURE() << "a timer set after the stop ran"; });
        later.reset();
        ASSERT_TRUE(later_held.expired());
    }
}

// Timers pending together run in deadline order, whatever the order they were set in. Their
// deadlines are taken from one reading of the clock, and the first timer holds the clock's thread
// until the others are set, so that however slowly they are set none falls due on its own.
TEST(SteadyClock, TimersSetInAnyOrderRunInDeadlineOrder) {
    SteadyClock clock;
    std::mutex lock;
    std::vector<int> order;
    std::promise<void> all_set;
    std::promise<void> last;
    auto held = all_set.get_future();
    auto done = last.get_future();
    auto note = [&](int n) {
        std::lock_guard guard(lock);
        order.push_back(n);
    };
    const auto start = clock.now();
    clock.call_at(start, [&] { held.wait(); });
    clock.call_at(start + 20ms, [&] { note(2); });
    clock.call_at(start + 40ms, [&] {
        note(3);
        last.set_value();
    });
    clock.call_at(start + 1ms, [&] { note(1); });
    all_set.set_value();
    done.wait();
    std::lock_guard guard(lock);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

} // namespace
} // namespace zilk
