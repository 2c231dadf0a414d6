#include "agent/bridge/bridge_limits.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zilk::bridge;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {
BridgeLimits small_limits() {
    BridgeLimits limits;
    limits.connections = 3;
    limits.unfinished_bytes = 1000;
    return limits;
}
} // namespace

TEST(ConnectionBook, ADisplacedConnectionGivesBackWhatItsMessageHeld) {
    ConnectionBook book(small_limits());
    for (uint64_t key : {1, 2, 3}) {
        book.admit(key);
    }
    book.hold(1, 600);
    EXPECT_EQ(book.admit(4).displaced, 1u);
    EXPECT_EQ(book.held_bytes(), 0u);
    EXPECT_THAT(book.hold(2, 900), IsEmpty()); // the bound counts the displaced bytes no more
}

TEST(ConnectionBook, UnfinishedMessagesStayWithinTheBoundLargestClosedFirst) {
    ConnectionBook book(small_limits());
    for (uint64_t key : {1, 2, 3}) {
        book.admit(key);
        book.hello_said(key);
    }
    EXPECT_THAT(book.hold(1, 400), IsEmpty());
    EXPECT_THAT(book.hold(2, 300), IsEmpty());
    EXPECT_THAT(book.hold(3, 300), IsEmpty()); // exactly the bound
    EXPECT_EQ(book.held_bytes(), 1000u);

    EXPECT_THAT(book.hold(3, 350), ElementsAre(1u)); // the largest goes, not the last to grow
    EXPECT_EQ(book.held_bytes(), 650u);
    EXPECT_THAT(book.hold(2, 0), IsEmpty()); // its message was handled
    EXPECT_EQ(book.held_bytes(), 350u);

    EXPECT_THAT(book.hold(3, 2000), ElementsAre(3u)); // one message alone over the bound
    EXPECT_EQ(book.held_bytes(), 0u);

    book.hold(2, 500);
    book.forget(2); // a connection that ends gives its bytes back
    EXPECT_EQ(book.held_bytes(), 0u);
    EXPECT_THAT(book.hold(2, 5000), IsEmpty()); // forgotten: nothing to account
}
