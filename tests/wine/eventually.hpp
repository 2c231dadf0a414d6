#pragma once
// Waits for another process (the fake host under Wine) to reach a state the test can only poll.
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zilk::test {

// Polls `f` until it holds or `end` has passed; answers whether it held.
template <class F> bool eventually_until(std::chrono::steady_clock::time_point end, F f) {
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return eventually_until(std::chrono::steady_clock::now() + limit, f);
}

// The waits of one test, with one deadline for all of them: set inside ctest's time-out, a test
// that runs out of time fails and says what it waited for, instead of being ended unheard.
// Once one wait has run out, every later one answers false at once.
class Waits {
public:
    explicit Waits(std::chrono::milliseconds budget)
        : end_(std::chrono::steady_clock::now() + budget) {}

    // Polls `f` until it holds; when the time runs out first, `what` is kept as the wait that
    // was missed.
    template <class F> bool until(std::string_view what, F f) {
        if (!missed().empty()) {
            return false;
        }
        if (eventually_until(end_, f)) {
            return true;
        }
        std::lock_guard guard(lock_);
        missed_ = what;
        return false;
    }

    // When the time runs out, for waits of other kinds.
    std::chrono::steady_clock::time_point end() const { return end_; }

    // The wait that ran out of time, or nothing.
    std::string missed() const {
        std::lock_guard guard(lock_);
        return missed_;
    }

private:
    std::chrono::steady_clock::time_point end_;
    mutable std::mutex lock_;
    std::string missed_;
};

} // namespace zilk::test
