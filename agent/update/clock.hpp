#pragma once
// The updater's view of time: a monotonic reading, a wait that can be cut short, and a delayed
// call. The agent gives the real one; tests give a clock they move by hand.
#include <chrono>
#include <functional>
#include <stop_token>

namespace zilk::core {
class Runtime;
}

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

// Steady time; delayed calls run on the runtime's pool.
class RuntimeClock final : public UpdateClock {
public:
    explicit RuntimeClock(core::Runtime& runtime) : runtime_(runtime) {}
    TimePoint now() const override;
    bool sleep_for(std::chrono::milliseconds delay, std::stop_token stop) override;
    void run_after(std::chrono::milliseconds delay, std::function<void()> work) override;

private:
    core::Runtime& runtime_;
};

} // namespace zilk::update
