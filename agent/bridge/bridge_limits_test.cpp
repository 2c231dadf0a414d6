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

TEST(ConnectionBook, AFullBookGivesTheOldestHandshakeUpForANewcomer) {
    ConnectionBook book(small_limits());
    EXPECT_TRUE(book.admit(1).keep);
    EXPECT_TRUE(book.admit(2).keep);
    EXPECT_TRUE(book.admit(3).keep);
    book.handshake_done(1); // a plug-in: it keeps its place

    auto fourth = book.admit(4);
    EXPECT_TRUE(fourth.keep);
    EXPECT_EQ(fourth.close, 2u);
    auto fifth = book.admit(5);
    EXPECT_TRUE(fifth.keep);
    EXPECT_EQ(fifth.close, 3u);
    EXPECT_EQ(book.size(), 3u);

    book.handshake_done(4);
    book.handshake_done(5);
    auto sixth = book.admit(6); // every place is an open connection
    EXPECT_FALSE(sixth.keep);
    EXPECT_EQ(sixth.close, std::nullopt);

    book.forget(4);
    book.forget(4); // twice is harmless
    EXPECT_TRUE(book.admit(7).keep);
    EXPECT_EQ(book.size(), 3u);
}

TEST(ConnectionBook, UnfinishedMessagesStayWithinTheBoundLargestClosedFirst) {
    ConnectionBook book(small_limits());
    for (uint64_t key : {1, 2, 3}) {
        book.admit(key);
        book.handshake_done(key);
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
