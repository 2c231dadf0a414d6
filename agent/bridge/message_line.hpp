#pragma once
// Whose large message the bridge handles now, and whose waits for its turn. Large messages are
// parsed and handled on the runtime's pool; at most `at_once` of them at a time, so that the pool
// keeps threads for everything else and the documents parsed at once stay few, whatever peers
// send. A connection reads no further while its message waits, so the line holds at most one
// message of each connection, and its peer's sending waits on it alone. Messages of connections
// whose hello was accepted go before the others': a plug-in's message waits behind no flood of
// connections that never said one. Within each, first come, first served.
//
// Plain bookkeeping on the server's thread: the server starts what it is told to.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>

namespace zilk::bridge {

class MessageLine {
public:
    enum class Lane { Greeted, Other };

    explicit MessageLine(std::size_t at_once) : at_once_(at_once > 0 ? at_once : 1) {}

    // The connection's message asks for its turn: true when it takes it now (it is handled from
    // now on), false when it waits.
    bool join(uint64_t key, Lane lane);
    // The connection's message has been handled; answers the connection whose message takes the
    // turn now, if any.
    std::optional<uint64_t> done(uint64_t key);
    // The connection is closed: its message, if it waits, leaves the line and is not handled
    // (true). One being handled goes on until `done`.
    bool leave(uint64_t key);

    std::size_t handling() const { return handling_.size(); }
    std::size_t waiting() const { return greeted_.size() + others_.size(); }

private:
    std::size_t at_once_;
    std::set<uint64_t> handling_;
    std::deque<uint64_t> greeted_;
    std::deque<uint64_t> others_;
};

} // namespace zilk::bridge
