#pragma once
// Heavy work that peers hand in (a large body to parse), run on the runtime's pool through a
// line of bounded length: at most `running` jobs at once, so that the pool keeps threads for
// everything else, and at most `waiting` more in line. A job offered past both is refused, so a
// flood of peers can neither fill the pool nor grow the line. A job whose peer has gone is taken
// back before its turn, so that it holds no place that a peer still there could use.
#include "platform/runtime.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zilk::core {

class PoolLine {
public:
    PoolLine(platform::Runtime& runtime, std::size_t running, std::size_t waiting);

    // Names a job that was offered, for `withdraw`.
    using Ticket = uint64_t;

    // Thread-safe. Runs `job` on the pool now or once its turn comes; none when the line is full
    // (the job is dropped).
    std::optional<Ticket> offer(std::function<void()> job);

    // Thread-safe. Takes the job back unless it has begun: true when it will not run. It is
    // dropped here; its place in line is free at once, and a turn on the pool that had come to
    // it passes on when the pool comes to it.
    bool withdraw(Ticket ticket);

    struct State;

private:
    std::shared_ptr<State> state_; // shared with the jobs on the pool, which may outlive this
};

} // namespace zilk::core
