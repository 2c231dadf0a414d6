#pragma once
// What the bridge holds for its peers at most. Any local process can connect, so without
// bounds a few of them could take every descriptor or gigabytes of memory and lock the
// plug-ins out. Every bound is far above what plug-ins need.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace zilk::bridge {

struct BridgeLimits {
    // From the accept to the websocket answer.
    std::chrono::milliseconds handshake_time{5000};
    // From the first bytes of a message to its last; a silent connection between messages
    // is never timed out.
    std::chrono::milliseconds message_time{30000};
    // Connections held at once, those still in their handshake included.
    std::size_t connections = 128;
    // What the unfinished messages of all connections hold together.
    std::size_t unfinished_bytes = std::size_t{256} << 20;
};

// The server's accounts of the connections it holds, by a key of its own, in the order they
// came. Plain bookkeeping: the server closes what it is told to.
class ConnectionBook {
public:
    explicit ConnectionBook(const BridgeLimits& limits) : limits_(limits) {}

    struct Admission {
        bool keep = false;
        // A connection still in its handshake that makes room for the new one; it is
        // forgotten here at once.
        std::optional<uint64_t> close;
    };
    // A new connection. When all places are taken, the oldest connection still in its
    // handshake gives up its place (so a flood of connections that never finish their
    // handshake cannot keep a plug-in out); when none is, the new one is refused.
    Admission admit(uint64_t key);
    void handshake_done(uint64_t key);
    void forget(uint64_t key);

    // The bytes that the connection's unfinished message holds now; 0 once it is handled.
    // Answers the connections to close, largest holding first, so that all together stay
    // within the bound; their holdings are dropped here at once.
    std::vector<uint64_t> hold(uint64_t key, std::size_t bytes);

    std::size_t size() const { return held_.size(); }
    std::size_t held_bytes() const { return held_bytes_; }

private:
    struct Entry {
        bool handshaking = true;
        std::size_t bytes = 0;
    };
    BridgeLimits limits_;
    std::map<uint64_t, Entry> held_; // keys grow, so this is also the order of arrival
    std::size_t held_bytes_ = 0;
};

} // namespace zilk::bridge
