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
#include <string>
#include <vector>

namespace zilk::bridge {

struct BridgeLimits {
    // From the accept to the websocket answer.
    std::chrono::milliseconds handshake_time{5000};
    // From the accept to the plug-in's accepted hello (a refused one does not stop it). Our
    // plug-ins say hello as soon as they are connected, though one may first ask its host for a
    // few facts, and a busy host can take a while to answer.
    std::chrono::milliseconds hello_time{30000};
    // From the first bytes of a message to its last; a silent connection between messages
    // is never timed out.
    std::chrono::milliseconds message_time{30000};
    // Connections held at once, those still in their handshake included. When all are taken, a
    // newcomer takes the place of one that has not said an accepted hello: first of those whose
    // every hello was refused, then of those still in their handshake, oldest first; then of the
    // rest (past their handshake, silent), as `hello_grace` says.
    std::size_t connections = 128;
    // A silent connection that finished its handshake less than this long ago gives its place
    // up only after those that have waited longer, and after those that finished theirs later
    // than it. So a plug-in that asks its host for the facts of its hello first (a second or
    // so) is pushed out neither by a flood of newcomers nor by connections that sit silent.
    std::chrono::milliseconds hello_grace{3000};
    // Connections that keep their place per plug-in identity (product, host application, plug-in
    // kind); a newer hello of the same identity takes the place of the one of them that said
    // hello first. Two hosts of one kind may run at once, each with a plug-in that may reconnect.
    std::size_t per_plugin = 4;
    // What the messages of all connections hold together until they are handled: those still
    // arriving and those waiting for their handling.
    std::size_t unfinished_bytes = std::size_t{256} << 20;
    // Large messages parsed and handled on the runtime's pool at once; the others wait for their
    // turn. One leaves the pool's other thread to everything else the agent does there, and
    // bounds what parsed documents hold (many times their text), whatever peers send.
    std::size_t large_at_once = 1;
    // What one connection holds of the frames sent to it that its peer has not taken yet
    // (beyond what the system's buffers hold). A plug-in takes what it is sent as it comes,
    // and the largest frames the agent sends stay far below it: an exec request, whose action
    // an MCP call carries in at most 4 MiB and the bar in far less; a watched folder's
    // catch-up, a few hundred bytes a file.
    std::size_t unread_bytes = std::size_t{16} << 20;
};

// How far a connection has gone that has not said an accepted hello; the lowest lose their
// places first. Past its handshake: its upgrade request came whole and was answered.
enum class Standing { HelloRefused = 0, InHandshake = 1, PastHandshake = 2 };

// The server's accounts of the connections it holds, by a key of its own, in the order they
// came. Plain bookkeeping: the server closes what it is told to.
class ConnectionBook {
public:
    using Time = core::PeerPlaces::Time;

    explicit ConnectionBook(const BridgeLimits& limits);

    using Admission = core::PeerPlaces::Admission;
    // A new connection, in its handshake, at `now`. When all places are taken, a connection of
    // the lowest standing gives up its place, as the limits say (so a flood of connections that
    // never say an accepted hello cannot keep a plug-in out); when every one has said one, the
    // new one is refused.
    Admission admit(uint64_t key, Time now);
    // A connection that has not said an accepted hello has gone further, or been refused, at
    // `now`.
    void stand(uint64_t key, Standing standing, Time now);
    // The connection's hello was accepted, as a plug-in of `identity`: it keeps its place.
    // Answers the connection of that identity that gives its place up to it, if any.
    std::optional<uint64_t> hello_accepted(uint64_t key, const std::string& identity);
    void forget(uint64_t key);

    // The bytes that the connection's message holds now, while it arrives; 0 once it is handled
    // (a connection no longer held only gives back). Answers the connections to close so that
    // all together stay within the bound: first those without an accepted hello (so a plug-in's
    // message is not lost to theirs), and of each kind the largest holding first, whether its
    // message still arrives or waits whole for its turn (so a connection with one ordinary
    // message never goes while another holds far more); of two that hold as much, the one still
    // arriving. Their holdings are dropped here at once.
    //
    // A connection that gives up its place, or is closed for the bound, is not accounted for
    // any more; but one whose message is being handled holds it until the handling ends, so it
    // keeps its holding until it gives it back here or is forgotten, and is never closed for it.
    std::vector<uint64_t> hold(uint64_t key, std::size_t bytes);
    // The connection's message is whole, held as `hold` last said, and waits for its turn.
    void waiting(uint64_t key);
    // The connection's message is being handled: it holds its bytes until `hold` gives them
    // back, and is not closed for them.
    void handling(uint64_t key);

    std::size_t size() const { return places_.size(); }
    std::size_t held_bytes() const { return held_bytes_; }

private:
    enum class Stage { Arriving, Waiting, Handling };
    struct Holding {
        std::size_t bytes = 0;
        Stage stage = Stage::Arriving;
    };
    void set_stage(uint64_t key, Stage stage);
    void drop_bytes(uint64_t key);
    void drop_unhandled(uint64_t key);

    BridgeLimits limits_;
    core::PeerPlaces places_;
    std::map<uint64_t, Holding> bytes_; // connections that hold part of a message
    std::size_t held_bytes_ = 0;
};

} // namespace zilk::bridge
