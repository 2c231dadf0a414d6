#include "agent/update/clock.hpp"

#include "agent/core/runtime.hpp"

#include <condition_variable>
#include <mutex>

namespace zilk::update {

UpdateClock::TimePoint RuntimeClock::now() const {
    return std::chrono::steady_clock::now();
}

bool RuntimeClock::sleep_for(std::chrono::milliseconds delay, std::stop_token stop) {
    std::mutex lock;
    std::condition_variable_any woken;
    std::unique_lock guard(lock);
    return !woken.wait_for(guard, stop, delay, [] { return false; }) && !stop.stop_requested();
}

void RuntimeClock::run_after(std::chrono::milliseconds delay, std::function<void()> work) {
    // The periodic checks live as long as the agent, so the timer is never called off.
    (void)runtime_.run_after(delay, std::move(work));
}

} // namespace zilk::update
