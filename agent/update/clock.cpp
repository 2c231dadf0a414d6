#include "agent/update/clock.hpp"

namespace zilk::update {

SteadyClock::SteadyClock() : thread_([this](std::stop_token stop) { run(stop); }) {}

SteadyClock::~SteadyClock() {
    thread_.request_stop();
    thread_.join();
}

UpdateClock::TimePoint SteadyClock::now() const {
    return std::chrono::steady_clock::now();
}

bool SteadyClock::sleep_for(std::chrono::milliseconds delay, std::stop_token stop) {
    std::mutex lock;
    std::condition_variable_any woken;
    std::unique_lock guard(lock);
    return !woken.wait_for(guard, stop, delay, [] { return false; }) && !stop.stop_requested();
}

void SteadyClock::run_after(std::chrono::milliseconds delay, std::function<void()> work) {
    {
        std::lock_guard guard(lock_);
        calls_.emplace(now() + delay, std::move(work));
    }
    changed_.notify_all();
}

void SteadyClock::run(const std::stop_token& stop) {
    std::unique_lock guard(lock_);
    while (!stop.stop_requested()) {
        if (calls_.empty()) {
            changed_.wait(guard, stop, [&] { return !calls_.empty(); });
            continue;
        }
        auto due = calls_.begin()->first;
        if (now() < due) {
            changed_.wait_until(guard, stop, due, [&] { return calls_.begin()->first < due; });
            continue;
        }
        auto work = std::move(calls_.begin()->second);
        calls_.erase(calls_.begin());
        guard.unlock();
        work();
        guard.lock();
    }
}

} // namespace zilk::update
