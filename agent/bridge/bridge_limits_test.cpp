#include "agent/bridge/bridge_limits.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

using namespace zilk::bridge;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {
// A time, in milliseconds from an origin of the test's own.
ConnectionBook::Time at(int ms) {
    return ConnectionBook::Time{} + std::chrono::milliseconds(ms);
}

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
        book.admit(key, at(0));
    }
    book.hold(1, 600);
    EXPECT_EQ(book.admit(4, at(0)).displaced, 1u);
    EXPECT_EQ(book.held_bytes(), 0u);
    EXPECT_THAT(book.hold(2, 900), IsEmpty()); // the bound counts the displaced bytes no more
}

TEST(ConnectionBook, UnfinishedMessagesStayWithinTheBoundLargestClosedFirst) {
    ConnectionBook book(small_limits());
    for (uint64_t key : {1, 2, 3}) {
        book.admit(key, at(0));
        book.hello_accepted(key, "ppro/uxp/zilk.launcher " + std::to_string(key));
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

TEST(ConnectionBook, OverTheBoundStrangersGoFirstThenTheLargestHoldingArrivingOrWaiting) {
    BridgeLimits limits = small_limits();
    limits.connections = 4;
    ConnectionBook book(limits);
    for (uint64_t key : {1, 2, 3, 4}) {
        book.admit(key, at(0));
    }
    book.hello_accepted(3, "ppro/uxp/zilk.launcher");
    book.hello_accepted(4, "ppro/cep/zilk.launcher");
    // Whole and waiting for their turn: a stranger's and a plug-in's; still arriving: a
    // stranger's and a plug-in's, which grows.
    book.hold(1, 300);
    book.waiting(1);
    book.hold(3, 250);
    book.waiting(3);
    EXPECT_THAT(book.hold(2, 200), IsEmpty());
    EXPECT_THAT(book.hold(4, 250), IsEmpty());       // exactly the bound
    EXPECT_THAT(book.hold(4, 400), ElementsAre(1u)); // the larger stranger, though it waits whole
    EXPECT_THAT(book.hold(4, 650), ElementsAre(2u)); // then the other, still arriving
    EXPECT_THAT(book.hold(4, 800), ElementsAre(4u)); // then the larger plug-in's
    EXPECT_EQ(book.held_bytes(), 250u);

    // Of two that hold as much, the one still arriving goes.
    ConnectionBook even(small_limits());
    for (uint64_t key : {1, 2, 3}) {
        even.admit(key, at(0));
        even.hello_accepted(key, "ppro/uxp/zilk.launcher " + std::to_string(key));
    }
    even.hold(1, 450);
    even.waiting(1);
    even.hold(2, 100);
    even.hold(3, 450);
    EXPECT_THAT(even.hold(2, 101), ElementsAre(3u));
}

// As a flood shows it: peers whose hellos were accepted hold large messages, one handled and the
// rest waiting, close to the bound; a plug-in's ordinary message, the only one arriving, takes
// them past it as it is read. The connection that holds the most goes, not the plug-in's.
TEST(ConnectionBook, APlugInsOrdinaryMessageStaysWhileOthersHoldFarMore) {
    constexpr std::size_t MiB = std::size_t{1} << 20;
    BridgeLimits limits;
    ConnectionBook book(limits);
    for (uint64_t key = 1; key <= 9; ++key) {
        book.admit(key, at(0));
        book.hello_accepted(key, "ppro//peer " + std::to_string(key));
    }
    // 253 MiB in all: the first handled, the rest waiting for their turn.
    const std::size_t holdings[] = {40, 30, 32, 31, 33, 29, 30, 28};
    for (uint64_t key = 1; key <= 8; ++key) {
        EXPECT_THAT(book.hold(key, holdings[key - 1] * MiB), IsEmpty());
        if (key == 1) {
            book.handling(key);
        } else {
            book.waiting(key);
        }
    }
    std::vector<uint64_t> closed;
    for (std::size_t bytes : {MiB, 2 * MiB, 4 * MiB}) {
        for (uint64_t key : book.hold(9, bytes)) {
            closed.push_back(key);
        }
    }
    EXPECT_THAT(closed, ElementsAre(5u));
    EXPECT_EQ(book.held_bytes(), 224 * MiB);
}

TEST(ConnectionBook, RefusedHellosGoFirstThenHandshakesThenSilentOnesAndAPlugInKeepsAFewPlaces) {
    BridgeLimits limits = small_limits();
    limits.connections = 4;
    limits.per_plugin = 1;
    limits.hello_grace = std::chrono::milliseconds(1000);
    ConnectionBook book(limits);
    for (uint64_t key : {1, 2, 3, 4}) {
        book.admit(key, at(0));
    }
    book.stand(1, Standing::PastHandshake, at(10));
    book.stand(2, Standing::PastHandshake, at(20));
    book.stand(4, Standing::HelloRefused, at(30));
    EXPECT_EQ(book.admit(5, at(40)).displaced, 4u); // refused, though the newest
    EXPECT_EQ(book.admit(6, at(50)).displaced, 3u); // still in its handshake
    EXPECT_EQ(book.admit(7, at(60)).displaced, 5u);
    book.stand(6, Standing::PastHandshake, at(70));
    book.stand(7, Standing::PastHandshake, at(80));
    // All past their handshake and within their grace: the one that finished it last goes.
    EXPECT_EQ(book.admit(8, at(90)).displaced, 7u);
    book.stand(8, Standing::PastHandshake, at(100));
    // Past its grace, the one that waits longest goes first.
    EXPECT_EQ(book.admit(9, at(1015)).displaced, 1u);

    EXPECT_EQ(book.hello_accepted(2, "ppro/uxp/zilk.launcher"), std::nullopt);
    EXPECT_EQ(book.hello_accepted(6, "ppro/cep/zilk.launcher"), std::nullopt);
    EXPECT_EQ(book.hello_accepted(8, "ppro/uxp/zilk.launcher"), 2u);
    EXPECT_EQ(book.size(), 3u);
}

TEST(ConnectionBook, AMessageBeingHandledKeepsItsBytesUntilItGivesThemBack) {
    ConnectionBook book(small_limits());
    for (uint64_t key : {1, 2, 3}) {
        book.admit(key, at(0));
    }
    book.hold(1, 600);
    book.handling(1);
    EXPECT_THAT(book.hold(2, 500), ElementsAre(2u)); // not the larger one, which cannot let go
    EXPECT_EQ(book.held_bytes(), 600u);

    // Its place goes, but its bytes are still held until its handling ends.
    EXPECT_EQ(book.admit(4, at(0)).displaced, 1u);
    EXPECT_EQ(book.held_bytes(), 600u);
    EXPECT_THAT(book.hold(3, 500), ElementsAre(3u));
    book.hold(1, 0);
    EXPECT_EQ(book.held_bytes(), 0u);
    EXPECT_THAT(book.hold(1, 500), IsEmpty()); // no longer held: nothing to account
    EXPECT_EQ(book.held_bytes(), 0u);

    book.hold(4, 300);
    book.handling(4);
    book.forget(4); // a connection that ends gives its bytes back, handled or not
    EXPECT_EQ(book.held_bytes(), 0u);
}
