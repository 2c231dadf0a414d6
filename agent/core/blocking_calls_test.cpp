#include "agent/core/blocking_calls.hpp"

#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <vector>

using namespace zilk;

namespace {

// The limit is real time only so that a broken test ends.
constexpr auto real_limit = std::chrono::seconds(10);

// Calls that stay in progress until the test lets them go, and what they answered.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0;
    bool open = false;
    std::vector<bool> answers;

    std::function<bool()> call(bool answer) {
        return [this, answer] {
            std::unique_lock guard(lock);
            ++entered;
            changed.notify_all();
            changed.wait(guard, [this] { return open; });
            return answer;
        };
    }
    std::function<void(bool)> then() {
        return [this](bool answer) {
            std::lock_guard guard(lock);
            answers.push_back(answer);
            changed.notify_all();
        };
    }
    bool wait_until(const std::function<bool()>& check) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, real_limit, check);
    }
    void release() {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
};

} // namespace

TEST(BlockingCalls, CallsThatHangRunSideBySideAndAnswerOnceLetGo) {
    Gate gate;
    core::BlockingCalls calls;
    calls.run(gate.call(true), gate.then());
    calls.run(gate.call(false), gate.then());
    // Both are in their call at once: neither waits for the other.
    ASSERT_TRUE(gate.wait_until([&] { return gate.entered == 2; }));
    EXPECT_EQ(calls.running(), 2u);
    gate.release();
    ASSERT_TRUE(gate.wait_until([&] { return gate.answers.size() == 2; }));
    std::lock_guard guard(gate.lock);
    EXPECT_EQ(gate.answers.front() + gate.answers.back(), 1); // one true, one false
}

TEST(BlockingCalls, StoppingDoesNotWaitForAHangingCallAndDropsItsAnswer) {
    Gate gate;
    core::BlockingCalls calls;
    // The call's own things go last on its thread, after its answer was handed over or dropped.
    std::promise<void> gone;
    std::shared_ptr<void> token(nullptr, [&gone](void*) { gone.set_value(); });
    calls.run([hang = gate.call(true), token] { return hang(); }, gate.then());
    token.reset();
    ASSERT_TRUE(gate.wait_until([&] { return gate.entered == 1; }));
    calls.stop(); // returns with the call still in progress
    EXPECT_EQ(calls.running(), 0u);
    bool ran = false;
    calls.run([&ran] { return ran = true; }, [](bool) {});
    gate.release();
    ASSERT_EQ(gone.get_future().wait_for(real_limit), std::future_status::ready);
    EXPECT_FALSE(ran);
    std::lock_guard guard(gate.lock);
    EXPECT_TRUE(gate.answers.empty());
}
