#include "agent/core/peer_places.hpp"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using namespace zilk::core;

namespace {

// One call on the places and what it must answer.
struct Step {
    enum Kind { Admit, Refuse, Stand, Settle, SettleAs, Forget } kind;
    uint64_t key;
    int standing = 0;
    std::string identity;
    std::optional<uint64_t> gone; // the peer that gives its place up (Admit, SettleAs)
    int ms = 0;                   // when (Admit, Refuse, Stand)

    Step at(int when) const {
        Step step = *this;
        step.ms = when;
        return step;
    }
};
Step admit(uint64_t key, int standing = 0, std::optional<uint64_t> gone = std::nullopt) {
    return {Step::Admit, key, standing, "", gone};
}
Step refuse(uint64_t key) {
    return {Step::Refuse, key, 0, "", std::nullopt};
}
Step stand(uint64_t key, int standing) {
    return {Step::Stand, key, standing, "", std::nullopt};
}
Step settle(uint64_t key) {
    return {Step::Settle, key, 0, "", std::nullopt};
}
Step settle_as(uint64_t key, std::string identity, std::optional<uint64_t> gone = std::nullopt) {
    return {Step::SettleAs, key, 0, std::move(identity), gone};
}
Step forget(uint64_t key) {
    return {Step::Forget, key, 0, "", std::nullopt};
}

struct Case {
    std::string name;
    std::size_t places;
    std::size_t per_identity;
    std::vector<Step> steps;
    std::vector<uint64_t> held;     // the keys held at the end
    std::map<int, int> graces = {}; // by standing, in milliseconds
};

PeerPlaces::Time time_at(int ms) {
    return PeerPlaces::Time{} + std::chrono::milliseconds(ms);
}

void run(const Case& c) {
    PeerPlaces places(c.places, c.per_identity);
    for (auto [standing, ms] : c.graces) {
        places.give_grace(standing, std::chrono::milliseconds(ms));
    }
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE(c.name + ", step " + std::to_string(i + 1));
        switch (step.kind) {
        case Step::Admit: {
            auto admission = places.admit(step.key, step.standing, time_at(step.ms));
            EXPECT_TRUE(admission.keep);
            EXPECT_EQ(admission.displaced, step.gone);
            break;
        }
        case Step::Refuse: {
            auto admission = places.admit(step.key, step.standing, time_at(step.ms));
            EXPECT_FALSE(admission.keep);
            EXPECT_EQ(admission.displaced, std::nullopt);
            break;
        }
        case Step::Stand:
            places.stand(step.key, step.standing, time_at(step.ms));
            break;
        case Step::Settle:
            places.settle(step.key);
            break;
        case Step::SettleAs:
            EXPECT_EQ(places.settle_as(step.key, step.identity), step.gone);
            break;
        case Step::Forget:
            places.forget(step.key);
            break;
        }
    }
    std::vector<uint64_t> held;
    for (uint64_t key = 0; key < 100; ++key) {
        if (places.holds(key)) {
            held.push_back(key);
        }
    }
    EXPECT_EQ(held, c.held) << c.name;
    EXPECT_EQ(places.size(), c.held.size()) << c.name;
}

} // namespace

TEST(PeerPlaces, NewcomersTakeThePlacesOfTheUnsettledLowestStandingAndOldestFirst) {
    const std::vector<Case> cases = {
        {"a settled peer keeps its place; with every place settled a newcomer is refused",
         3,
         1,
         {admit(1), admit(2), admit(3), settle(1), admit(4, 0, 2), admit(5, 0, 3), settle(4),
          settle(5), settle(5), refuse(6), forget(4), forget(4), admit(7), admit(8, 0, 7)},
         {1, 5, 8}},
        {"the lowest standing goes first, whatever its age",
         3,
         1,
         {admit(1, 1), admit(2, 1), admit(3, 1), stand(1, 2), stand(3, 0), admit(4, 1, 3),
          admit(5, 1, 2), admit(6, 1, 4), admit(7, 1, 5)},
         {1, 6, 7}},
        {"a full house of one standing turns over oldest first",
         2,
         1,
         {admit(1, 2), admit(2, 2), admit(3, 2, 1), admit(4, 2, 2)},
         {3, 4}},
        {"a newcomer of a lower standing still makes room among higher ones",
         2,
         1,
         {admit(1, 1), admit(2, 1), stand(1, 2), stand(2, 2), admit(3, 1, 1), admit(4, 1, 3)},
         {2, 4}},
        {"settling ends the standing: a settled peer never goes",
         2,
         1,
         {admit(1), admit(2), settle(1), stand(1, -5), admit(3, 0, 2), admit(4, 0, 3)},
         {1, 4}},
        {"without a grace, the one that reached its standing first goes first",
         2,
         1,
         {admit(1, 1).at(0), admit(2, 1).at(10), stand(2, 2).at(20), stand(1, 2).at(30),
          admit(3, 1, 2).at(40)},
         {1, 3}},
        {"within its grace a peer goes after those that reached its standing later, and after "
         "those past their grace",
         4,
         1,
         {admit(1, 1).at(0), stand(1, 2).at(0), admit(2, 1).at(150), stand(2, 2).at(150),
          admit(3, 1).at(160), stand(3, 2).at(160), admit(4, 1).at(170), stand(4, 2).at(170),
          admit(5, 1, 1).at(200), stand(5, 2).at(200), admit(6, 1, 5).at(210), stand(6, 2).at(210),
          admit(7, 1, 6).at(220),
          // A lower standing still goes first.
          admit(8, 1, 7).at(230), admit(9, 1, 8).at(255), stand(9, 2).at(255),
          // 2's grace is over, and 3's just: the older goes.
          admit(10, 1, 2).at(260)},
         {3, 4, 9, 10},
         {{2, 100}}},
        {"a forgotten or unknown peer is left alone",
         2,
         1,
         {admit(1), forget(1), stand(1, 3), settle(1), settle_as(9, "a"), admit(2), admit(3),
          admit(4, 0, 2)},
         {3, 4}},
    };
    for (const auto& c : cases) {
        run(c);
    }
}

TEST(PeerPlaces, AnIdentityKeepsAFewPlacesAndTheNewestTakesTheFirstSettled) {
    const std::vector<Case> cases = {
        {"the third of an identity takes the place of the first to settle",
         10,
         2,
         {admit(1), admit(2), admit(3), admit(4), settle_as(1, "a"), settle_as(2, "a"),
          settle_as(3, "b"), settle_as(4, "a", 1)},
         {2, 3, 4}},
        {"settled first, not arrived first, goes first",
         10,
         2,
         {admit(1), admit(2), admit(3), settle_as(2, "a"), settle_as(1, "a"), settle_as(3, "a", 2)},
         {1, 3}},
        {"settling again as the same identity changes nothing, not even the order",
         10,
         2,
         {admit(1), admit(2), admit(3), settle_as(1, "a"), settle_as(2, "a"), settle_as(1, "a"),
          settle_as(3, "a", 1)},
         {2, 3}},
        {"a peer that settles as another identity leaves its first one",
         10,
         1,
         {admit(1), admit(2), admit(3), settle_as(1, "a"), settle_as(1, "b"), settle_as(2, "a"),
          settle_as(3, "b", 1)},
         {2, 3}},
        {"identities never reach peers settled without one, nor unsettled ones",
         10,
         1,
         {admit(1), admit(2), admit(3), settle(1), settle_as(2, "a"), settle_as(3, "a", 2)},
         {1, 3}},
        {"a peer settled by identity keeps its place against newcomers",
         2,
         1,
         {admit(1), settle_as(1, "a"), admit(2), admit(3, 0, 2), settle_as(3, "b"), refuse(4)},
         {1, 3}},
        {"many identities each keep their few",
         10,
         1,
         {admit(1), admit(2), admit(3), admit(4), settle_as(1, "a"), settle_as(2, "b"),
          settle_as(3, "c"), settle_as(4, "b", 2)},
         {1, 3, 4}},
    };
    for (const auto& c : cases) {
        run(c);
    }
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
