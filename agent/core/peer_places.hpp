#pragma once
// The places a loopback server keeps for its peers. Any local process can connect, so the
// server holds a bounded number of connections; a peer that has shown itself for what it is (a
// plug-in that said hello, a client that sent its whole request) keeps its place, while one that
// has not yet can lose it to a newcomer. So a flood of silent connections costs the real peers
// nothing: each new one only pushes out the oldest of the silent ones. A peer that has had what
// it came for (a client that has its answer) gives its place up first.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

namespace zilk::core {

class PeerPlaces {
public:
    explicit PeerPlaces(std::size_t places) : places_(places) {}

    struct Admission {
        bool keep = false;
        // The peer that gives up its place to the newcomer; it is forgotten here at once, and
        // the server closes it.
        std::optional<uint64_t> displaced;
    };
    // A newcomer, under a key greater than every key before it. When every place is taken, the
    // oldest peer that is done makes room, else the oldest that has not shown itself; when every
    // one has shown itself and is not done, the newcomer is refused.
    Admission admit(uint64_t key);
    // The peer has shown itself: from now on it keeps its place until it is done or forgotten.
    void settle(uint64_t key);
    // The peer has had what it came for: it holds its place only until a newcomer needs it.
    void release(uint64_t key);
    void forget(uint64_t key);

    bool holds(uint64_t key) const { return held_.contains(key); }
    std::size_t size() const { return held_.size(); }

private:
    enum class Stage { unsettled, settled, done };
    std::optional<uint64_t> oldest(Stage stage) const;

    std::size_t places_;
    std::map<uint64_t, Stage> held_; // keys grow, so this is the order of arrival
};

} // namespace zilk::core
