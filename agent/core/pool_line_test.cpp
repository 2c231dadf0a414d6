#include "agent/core/pool_line.hpp"

#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>

using namespace zilk;
using namespace zilk::core;

namespace {
// The jobs that ran, in the order they ran, from whichever thread.
class Order {
public:
    void note(char c) {
        std::lock_guard guard(lock_);
        order_ += c;
    }
    std::string seen() {
        std::lock_guard guard(lock_);
        return order_;
    }

private:
    std::mutex lock_;
    std::string order_;
};
} // namespace

TEST(PoolLine, RunsABoundedNumberAtOnceKeepsABoundedLineAndRefusesTheRest) {
    platform::Runtime runtime{2};
    PoolLine line(runtime, 1, 1);
    Order order;
    auto note = [&order](char c) { order.note(c); };
    std::promise<void> let_go;
    std::promise<void> first_started;
    std::promise<void> all_done;
    auto held = let_go.get_future().share();

    ASSERT_TRUE(line.offer([&, held] {
        first_started.set_value();
        held.wait();
        note('a');
    }));
    ASSERT_EQ(first_started.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready);
    // The pool has a thread free, yet the second waits its turn: had it started, the line would
    // have room for the third.
    std::promise<void> second_done;
    EXPECT_TRUE(line.offer([&] {
        note('b');
        second_done.set_value();
    }));
    EXPECT_FALSE(line.offer([&] { note('c'); }));

    let_go.set_value();
    ASSERT_EQ(second_done.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready)
        << "the job in line never ran";
    // The line is empty again (the last job may still be ending: then this one waits its turn).
    EXPECT_TRUE(line.offer([&] {
        note('d');
        all_done.set_value();
    }));
    ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the last job never ran";
    EXPECT_EQ(order.seen(), "abd");
}

TEST(PoolLine, AJobTakenBackBeforeItBeginsNeverRunsAndGivesUpItsPlace) {
    platform::Runtime runtime{1};
    PoolLine line(runtime, 1, 1);
    Order order;
    auto note = [&order](char c) { order.note(c); };
    // The pool's one thread is held: the first job's turn has come, but it has not begun.
    std::promise<void> let_go;
    auto held = let_go.get_future().share();
    runtime.post([held] { held.wait(); });
    auto first = line.offer([&] { note('a'); });
    auto second = line.offer([&] { note('b'); });
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(line.offer([&] { note('x'); })); // full

    EXPECT_TRUE(line.withdraw(*second));
    EXPECT_FALSE(line.withdraw(*second));
    std::promise<void> third_done;
    EXPECT_TRUE(line.offer([&] {
        note('c');
        third_done.set_value();
    })); // in the place the second gave up
    // The first's turn stays taken until the pool comes to it, and passes on then.
    EXPECT_TRUE(line.withdraw(*first));
    EXPECT_FALSE(line.offer([&] { note('y'); }));

    let_go.set_value();
    ASSERT_EQ(third_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the job in line never ran";
    std::promise<void> last_done;
    auto last = line.offer([&] {
        note('d');
        last_done.set_value();
    });
    ASSERT_TRUE(last);
    ASSERT_EQ(last_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the last job never ran";
    EXPECT_FALSE(line.withdraw(*last)); // begun, and ended
    EXPECT_EQ(order.seen(), "cd");
}
