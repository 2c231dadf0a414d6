#include "agent/core/peer_places.hpp"

#include <gtest/gtest.h>

using namespace zilk::core;

TEST(PeerPlaces, AFullHouseGivesTheOldestUnsettledPlaceToANewcomer) {
    PeerPlaces book(3);
    EXPECT_TRUE(book.admit(1).keep);
    EXPECT_TRUE(book.admit(2).keep);
    EXPECT_TRUE(book.admit(3).keep);
    book.settle(1); // it has shown itself: it keeps its place

    auto fourth = book.admit(4);
    EXPECT_TRUE(fourth.keep);
    EXPECT_EQ(fourth.displaced, 2u);
    auto fifth = book.admit(5);
    EXPECT_TRUE(fifth.keep);
    EXPECT_EQ(fifth.displaced, 3u);
    EXPECT_EQ(book.size(), 3u);

    book.settle(4);
    book.settle(5);
    book.settle(5);             // twice is harmless
    auto sixth = book.admit(6); // every place is settled
    EXPECT_FALSE(sixth.keep);
    EXPECT_EQ(sixth.displaced, std::nullopt);

    book.forget(4);
    book.forget(4); // twice is harmless
    EXPECT_TRUE(book.admit(7).keep);
    EXPECT_EQ(book.size(), 3u);
    EXPECT_EQ(book.admit(8).displaced, 7u); // the one unsettled place turns over
}

TEST(PeerPlaces, APeerThatIsDoneGivesItsPlaceUpFirst) {
    PeerPlaces book(3);
    for (uint64_t key = 1; key <= 3; ++key) {
        book.admit(key);
    }
    book.settle(1);
    book.settle(2);
    book.release(2); // it has had its answer
    book.release(1);
    // The done ones go first, oldest first, before one that is still sending.
    EXPECT_EQ(book.admit(4).displaced, 1u);
    EXPECT_EQ(book.admit(5).displaced, 2u);
    EXPECT_EQ(book.admit(6).displaced, 3u);
    book.release(4); // never settled: done all the same
    book.settle(4);  // and it stays done
    book.settle(5);
    book.settle(6);
    EXPECT_EQ(book.admit(7).displaced, 4u);
    book.settle(7);
    EXPECT_FALSE(book.admit(8).keep); // all three wait for their answers
    book.release(6);
    EXPECT_EQ(book.admit(9).displaced, 6u);
}
