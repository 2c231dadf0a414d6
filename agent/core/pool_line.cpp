#include "agent/core/pool_line.hpp"

#include <algorithm>

namespace zilk::core {

struct PoolLine::State {
    platform::Runtime& runtime;
    std::size_t most_running;
    std::size_t most_waiting;
    std::mutex lock;
    std::size_t running = 0;
    std::deque<std::function<void()>> waiting;
};

namespace {

// Runs the job, then the next in line on the same pool thread's turn.
void run(const std::shared_ptr<PoolLine::State>& state, std::function<void()> job) {
    state->runtime.post([state, job = std::move(job)] {
        job();
        std::function<void()> next;
        {
            std::lock_guard guard(state->lock);
            if (state->waiting.empty()) {
                --state->running;
                return;
            }
            next = std::move(state->waiting.front());
            state->waiting.pop_front();
        }
        // Posted again rather than run here, so that work queued on the pool meanwhile goes
        // first.
        run(state, std::move(next));
    });
}

} // namespace

PoolLine::PoolLine(platform::Runtime& runtime, std::size_t running, std::size_t waiting)
    : state_(std::make_shared<State>(runtime, std::max<std::size_t>(running, 1), waiting)) {}

bool PoolLine::offer(std::function<void()> job) {
    {
        std::lock_guard guard(state_->lock);
        if (state_->running >= state_->most_running) {
            if (state_->waiting.size() >= state_->most_waiting) {
                return false;
            }
            state_->waiting.push_back(std::move(job));
            return true;
        }
        ++state_->running;
    }
    run(state_, std::move(job));
    return true;
}

} // namespace zilk::core
