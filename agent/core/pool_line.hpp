#pragma once
// Heavy work that peers hand in (a large body to parse), run on the runtime's pool through a
// line of bounded length: at most `running` jobs at once, so that the pool keeps threads for
// everything else, and at most `waiting` more in line. A job offered past both is refused, so a
// flood of peers can neither fill the pool nor grow the line.
#include "platform/runtime.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace zilk::core {

class PoolLine {
public:
    PoolLine(platform::Runtime& runtime, std::size_t running, std::size_t waiting);

    // Thread-safe. Runs `job` on the pool now or once its turn comes; false when the line is
    // full (the job is dropped).
    bool offer(std::function<void()> job);

    struct State;

private:
    std::shared_ptr<State> state_; // shared with the jobs on the pool, which may outlive this
};

} // namespace zilk::core
