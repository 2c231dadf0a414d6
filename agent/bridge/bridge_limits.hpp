#pragma once
// What the bridge holds for its peers at most. Any local process can connect, so without
// bounds a few of them could take every descriptor or gigabytes of memory and lock the
// plug-ins out. Every bound is far above what plug-ins need.
#include "agent/core/peer_places.hpp"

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
    // From the accept to the plug-in's hello. Our plug-ins say hello as soon as they are
    // connected, though one may first ask its host for a few facts, and a busy host can take
    // a while to answer.
    std::chrono::milliseconds hello_time{30000};
    // From the first bytes of a message to its last; a silent connection between messages
    // is never timed out.
    std::chrono::milliseconds message_time{30000};
    // Connections held at once, those still in their handshake included. When all are taken, a
    // newcomer takes the place of the oldest one that has not said hello.
    std::size_t connections = 128;
    // What the unfinished messages of all connections hold together.
    std::size_t unfinished_bytes = std::size_t{256} << 20;
    // What one connection holds of the frames sent to it that its peer has not taken yet
    // (beyond what the system's buffers hold). A plug-in takes what it is sent as it comes,
    // and the largest frames the agent sends stay far below it: an exec request, whose action
    // an MCP call carries in at most 4 MiB and the bar in far less; a watched folder's
    // catch-up, a few hundred bytes a file.
    std::size_t unread_bytes = std::size_t{16} << 20;
};

// The server's accounts of the connections it holds, by a key of its own, in the order they
// came. Plain bookkeeping: the server closes what it is told to.
class ConnectionBook {
public:
    explicit ConnectionBook(const BridgeLimits& limits)
        : limits_(limits), places_(limits.connections) {}

    using Admission = core::PeerPlaces::Admission;
    // A new connection. When all places are taken, the oldest connection that has not said
    // hello gives up its place (so a flood of connections that never say hello cannot keep a
    // plug-in out); when every one has, the new one is refused.
    Admission admit(uint64_t key);
    // The connection said hello: it keeps its place.
    void hello_said(uint64_t key) { places_.settle(key); }
    void forget(uint64_t key);

    // The bytes that the connection's unfinished message holds now; 0 once it is handled.
    // Answers the connections to close, largest holding first, so that all together stay
    // within the bound; their holdings are dropped here at once.
    std::vector<uint64_t> hold(uint64_t key, std::size_t bytes);

    std::size_t size() const { return places_.size(); }
    std::size_t held_bytes() const { return held_bytes_; }

private:
    void drop_bytes(uint64_t key);

    BridgeLimits limits_;
    core::PeerPlaces places_;
    std::map<uint64_t, std::size_t> bytes_; // connections that hold part of a message
    std::size_t held_bytes_ = 0;
};

} // namespace zilk::bridge
