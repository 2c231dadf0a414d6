#include "base/clock.hpp"

#include <future>
#include <gtest/gtest.h>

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

} // namespace
} // namespace zilk
