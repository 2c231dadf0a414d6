#include "agent/core/pool_line.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace zilk::core {

struct PoolLine::State {
    State(platform::Runtime& runtime, std::size_t most_running, std::size_t most_waiting)
        : runtime(runtime), most_running(most_running), most_waiting(most_waiting) {}
    platform::Runtime& runtime;
    const std::size_t most_running;
    const std::size_t most_waiting;
    std::mutex lock;
    // The jobs whose turn has come: handed to the pool, and not begun yet or running.
    std::size_t running = 0;
    // Those handed to the pool that have not begun: a job is taken from here as it begins.
    std::map<Ticket, std::function<void()>> handed;
    std::deque<std::pair<Ticket, std::function<void()>>> waiting;
    Ticket next_ticket = 1;
};

namespace {

using Job = std::function<void()>;

// Under the lock: the next in line takes the turn that has come free, if there is one; answers
// the ticket to hand to the pool.
std::optional<PoolLine::Ticket> next_turn(PoolLine::State& state) {
    if (state.waiting.empty()) {
        --state.running;
        return std::nullopt;
    }
    auto [ticket, job] = std::move(state.waiting.front());
    state.waiting.pop_front();
    state.handed.emplace(ticket, std::move(job));
    return ticket;
}

// Runs the job when its turn on the pool comes, unless it was taken back meanwhile; then passes
// the turn on.
void hand_to_pool(const std::shared_ptr<PoolLine::State>& state, PoolLine::Ticket ticket) {
    // Posted again for each job rather than run one after another here, so that work queued on
    // the pool meanwhile goes first.
    state->runtime.post([state, ticket] {
        Job job;
        {
            std::lock_guard guard(state->lock);
            if (auto it = state->handed.find(ticket); it != state->handed.end()) {
                job = std::move(it->second);
                state->handed.erase(it);
            }
        }
        if (job) { // else taken back: the turn only passes on
            job();
            job = nullptr; // what it holds goes before the next begins
        }
        std::optional<PoolLine::Ticket> next;
        {
            std::lock_guard guard(state->lock);
            next = next_turn(*state);
        }
        if (next) {
            hand_to_pool(state, *next);
        }
    });
}

} // namespace

PoolLine::PoolLine(platform::Runtime& runtime, std::size_t running, std::size_t waiting)
    : state_(std::make_shared<State>(runtime, std::max<std::size_t>(running, 1), waiting)) {}

std::optional<PoolLine::Ticket> PoolLine::offer(Job job) {
    Ticket ticket = 0;
    {
        std::lock_guard guard(state_->lock);
        ticket = state_->next_ticket++;
        if (state_->running >= state_->most_running) {
            if (state_->waiting.size() >= state_->most_waiting) {
                return std::nullopt;
            }
            state_->waiting.emplace_back(ticket, std::move(job));
            return ticket;
        }
        ++state_->running;
        state_->handed.emplace(ticket, std::move(job));
    }
    hand_to_pool(state_, ticket);
    return ticket;
}

bool PoolLine::withdraw(Ticket ticket) {
    Job dropped; // goes outside the lock: it may hold much
    {
        std::lock_guard guard(state_->lock);
        if (auto it = state_->handed.find(ticket); it != state_->handed.end()) {
            // Its turn stays taken until the pool comes to it, which is soon: so the pool holds
            // one task for each turn, whatever peers do.
            dropped = std::move(it->second);
            state_->handed.erase(it);
        } else {
            auto waiting =
                std::find_if(state_->waiting.begin(), state_->waiting.end(),
                             [ticket](const auto& entry) { return entry.first == ticket; });
            if (waiting == state_->waiting.end()) {
                return false;
            }
            dropped = std::move(waiting->second);
            state_->waiting.erase(waiting);
        }
    }
    return true;
}

} // namespace zilk::core
