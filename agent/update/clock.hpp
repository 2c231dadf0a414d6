#pragma once
// The updater's view of time: a monotonic reading, a wait that can be cut short, and a delayed
// call. The agent gives the real one; tests give a clock they move by hand.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zilk::update {

class UpdateClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~UpdateClock() = default;
    virtual TimePoint now() const = 0;
    // Blocks the calling thread for the delay; false when stopped first.
    virtual bool sleep_for(std::chrono::milliseconds delay, std::stop_token stop) = 0;
    // Runs `work` once after the delay, on a thread of the clock's choosing.
    virtual void run_after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

// Steady time. Delayed calls run on the clock's own thread, which ends with the clock; calls
// not yet due then never run. The calls are short: they hand work on.
class SteadyClock final : public UpdateClock {
public:
    SteadyClock();
    ~SteadyClock() override;
    SteadyClock(const SteadyClock&) = delete;
    SteadyClock& operator=(const SteadyClock&) = delete;

    TimePoint now() const override;
    bool sleep_for(std::chrono::milliseconds delay, std::stop_token stop) override;
    void run_after(std::chrono::milliseconds delay, std::function<void()> work) override;

private:
    void run(const std::stop_token& stop);

    std::mutex lock_;
    std::condition_variable_any changed_;
    std::multimap<TimePoint, std::function<void()>> calls_;
    std::jthread thread_;
};

} // namespace zilk::update
