#pragma once
// The places a loopback server keeps for its peers. Any local process can connect, so the
// server holds a bounded number of connections; a peer that has shown itself for what it is (a
// plug-in whose hello was accepted, a client that sent its whole request) keeps its place, while
// one that has not yet can lose it to a newcomer. So a flood of silent connections costs the
// real peers nothing: each new one only pushes out one of the silent ones. A peer that has had
// what it came for (a client that has its answer) gives its place up first, the oldest of them.
//
// A peer that has not settled has a standing: how far it has gone towards showing itself (a
// websocket handshake finished, say), or below a newcomer's when what it showed was turned down.
// The place that a newcomer takes is one of the lowest standing, so a flood of peers that go no
// further than connecting turns over among themselves and never reaches one that has gone
// further. Within a standing the oldest goes first; but a standing may come with a grace: a
// peer that has held it for less than that goes only after those that have held it longer, and
// newest first. So a peer that waits a moment at that standing goes neither before a flood of
// peers that reach it after it, nor before those that reached it earlier and have outstayed
// their grace.
//
// A peer may settle as one of an identity (the kind of program it says it is): only
// `per_identity` peers of one identity keep their places, and a newer one takes the place of the
// one of its identity that settled first. So peers that keep saying they are the same program
// hold a few places at most, however many of them there are.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace zilk::core {

class PeerPlaces {
public:
    using Time = std::chrono::steady_clock::time_point;

    explicit PeerPlaces(std::size_t places, std::size_t per_identity = 1)
        : places_(places), per_identity_(per_identity) {}

    // Peers that have held `standing` for less than `grace` give up their places after those
    // that have held it longer, and newest first. A standing has no grace until it is given one.
    void give_grace(int standing, std::chrono::milliseconds grace) { graces_[standing] = grace; }

    struct Admission {
        bool keep = false;
        // The peer that gives up its place to the newcomer; it is forgotten here at once, and
        // the server closes it.
        std::optional<uint64_t> displaced;
    };
    // A newcomer, under a key greater than every key before it, at `now`. When every place is
    // taken, the oldest peer that is done makes room, else an unsettled peer of the lowest
    // standing (the oldest, but see the grace above); when all have settled and none is done, the
    // newcomer is refused.
    Admission admit(uint64_t key, int standing = 0, Time now = {});
    // A peer that has not settled has gone further (or been turned down) at `now`: its standing
    // from then on. Does nothing to a settled peer.
    void stand(uint64_t key, int standing, Time now = {});
    // The peer has shown itself: from now on it keeps its place until it is done or forgotten.
    void settle(uint64_t key);
    // The peer has had what it came for: it holds its place only until a newcomer needs it.
    void release(uint64_t key);
    // The peer has shown itself as one of `identity` (not empty). When `per_identity` other
    // peers of that identity have settled, the one that settled first gives up its place: it is
    // forgotten here at once and answered, and the server closes it. Settling again as the same
    // identity changes nothing; as another, the peer moves to that one.
    std::optional<uint64_t> settle_as(uint64_t key, const std::string& identity);
    void forget(uint64_t key);

    bool holds(uint64_t key) const { return held_.contains(key); }
    // Held, and has shown itself.
    bool settled(uint64_t key) const {
        auto it = held_.find(key);
        return it != held_.end() && it->second.settled;
    }
    std::size_t size() const { return held_.size(); }

private:
    struct Peer {
        int standing = 0;
        Time since; // when it reached its standing
        bool settled = false;
        bool done = false;
        std::string identity;    // empty for a peer settled without one
        uint64_t settled_as = 0; // the order in which peers settled as their identity
    };

    // Which unsettled peer goes before which, at `now`.
    bool goes_before(const std::pair<const uint64_t, Peer>& a,
                     const std::pair<const uint64_t, Peer>& b, Time now) const;

    std::size_t places_;
    std::size_t per_identity_;
    std::map<int, std::chrono::milliseconds> graces_;
    std::map<uint64_t, Peer> held_; // keys grow, so this is the order of arrival
    uint64_t identities_settled_ = 0;
};

} // namespace zilk::core
