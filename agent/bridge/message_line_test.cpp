#include "agent/bridge/message_line.hpp"

#include <gtest/gtest.h>
#include <optional>

using namespace zilk::bridge;
using Lane = MessageLine::Lane;

TEST(MessageLine, HandlesABoundedNumberAtOncePlugInsFirstEachInTheOrderTheyCame) {
    MessageLine line(1);
    EXPECT_TRUE(line.join(1, Lane::Other)); // the turn is free: taken at once
    EXPECT_FALSE(line.join(2, Lane::Other));
    EXPECT_FALSE(line.join(3, Lane::Other));
    EXPECT_FALSE(line.join(4, Lane::Greeted)); // came last, goes first
    EXPECT_FALSE(line.join(5, Lane::Greeted));
    EXPECT_EQ(line.handling(), 1u);
    EXPECT_EQ(line.waiting(), 4u);

    EXPECT_EQ(line.done(1), 4u);
    EXPECT_EQ(line.done(4), 5u);
    EXPECT_EQ(line.done(5), 2u);
    EXPECT_EQ(line.done(2), 3u);
    EXPECT_EQ(line.done(3), std::nullopt);
    EXPECT_EQ(line.handling(), 0u);
    EXPECT_TRUE(line.join(6, Lane::Other));
}

TEST(MessageLine, AClosedConnectionsWaitingMessageLeavesTheLineAndOneBeingHandledGoesOn) {
    MessageLine line(2);
    EXPECT_TRUE(line.join(1, Lane::Greeted));
    EXPECT_TRUE(line.join(2, Lane::Other)); // two at once
    EXPECT_FALSE(line.join(3, Lane::Other));
    EXPECT_FALSE(line.join(4, Lane::Greeted));

    EXPECT_TRUE(line.leave(4));
    EXPECT_FALSE(line.leave(4));
    EXPECT_FALSE(line.leave(1)); // being handled: it ends with `done`
    EXPECT_EQ(line.handling(), 2u);
    EXPECT_EQ(line.done(1), 3u);
    EXPECT_EQ(line.done(9), std::nullopt); // not being handled: no turn comes free
    EXPECT_EQ(line.handling(), 2u);
    EXPECT_EQ(line.waiting(), 0u);
}
