#include "base/closeable_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace zilk {
namespace {

TEST(CloseableQueue, PopWaitsForAPushFromAnotherThreadAndDrainsAfterClose) {
    CloseableQueue<std::string> queue;
    std::thread producer([&] {
        EXPECT_TRUE(queue.push("a"));
        EXPECT_TRUE(queue.push("b"));
        queue.close();
    });
    EXPECT_EQ(queue.pop(), "a");
    EXPECT_EQ(queue.pop(), "b");
    EXPECT_EQ(queue.pop(), std::nullopt); // closed and empty: no wait
    producer.join();
    EXPECT_FALSE(queue.push("c"));
    EXPECT_EQ(queue.try_pop(), std::nullopt);
}

TEST(CloseableQueue, CloseAndTakeHandsBackWhatWasQueuedOnce) {
    int wakes = 0;
    CloseableQueue<int> queue([&] { ++wakes; });
    ASSERT_TRUE(queue.push(1));
    ASSERT_TRUE(queue.push(2));
    auto left = queue.close_and_take();
    EXPECT_EQ(left, (std::deque<int>{1, 2}));
    EXPECT_TRUE(queue.close_and_take().empty());
    EXPECT_EQ(queue.pop(), std::nullopt);
    EXPECT_EQ(wakes, 3); // two pushes and the first close; the second close changes nothing
}

TEST(CloseableQueue, TakeIntoSwapsTheWholeQueueInOrder) {
    CloseableQueue<int> queue;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(queue.push(i));
    }
    std::deque<int> taken;
    queue.take_into(taken);
    EXPECT_EQ(taken, (std::deque<int>{0, 1, 2}));
    EXPECT_EQ(queue.size(), 0u);
}

} // namespace
} // namespace zilk
