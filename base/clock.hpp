#pragma once
// The time that waiting code reads and sleeps against. Whoever starts a part hands it a clock:
// the agent a SteadyClock, tests a ManualClock whose time moves only when the test moves it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace zilk {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Blocks the calling thread until the clock reads `deadline` or later.
    virtual void sleep_until(time_point deadline) = 0;

    void sleep_for(duration length) { sleep_until(now() + length); }
};

class SteadyClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_until(time_point deadline) override { std::this_thread::sleep_until(deadline); }
};

// Time for tests. Sleepers wake when `advance` carries the time to their deadline; with
// `sleeping_advances`, a sleep moves the time to its deadline at once instead, for code that
// runs on the test's own thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(bool sleeping_advances = false) : sleeping_advances_(sleeping_advances) {}

    time_point now() const override {
        std::lock_guard guard(lock_);
        return now_;
    }

    void sleep_until(time_point deadline) override {
        std::unique_lock guard(lock_);
        ++sleeps_;
        if (sleeping_advances_ && now_ < deadline) {
            now_ = deadline;
        }
        changed_.notify_all();
        changed_.wait(guard, [&] { return now_ >= deadline; });
    }

    void advance(duration length) {
        {
            std::lock_guard guard(lock_);
            now_ += length;
        }
        changed_.notify_all();
    }

    // Waits until `count` sleeps have begun since the clock was made, so that a test knows the
    // code under test has reached its wait. The limit is real time, and only there so that a
    // broken test ends.
    bool wait_for_sleeps(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return sleeps_ >= count; });
    }

    std::size_t sleeps() const {
        std::lock_guard guard(lock_);
        return sleeps_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    // Far from the epoch, so that code subtracting from the time cannot go below it.
    time_point now_ = time_point(std::chrono::hours(24 * 365));
    std::size_t sleeps_ = 0;
    const bool sleeping_advances_;
};

} // namespace zilk
