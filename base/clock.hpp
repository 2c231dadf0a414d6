#pragma once
// The time that waiting code reads, sleeps against and sets timers on. Whoever starts a part
// hands it a clock: the agent a SteadyClock, tests a ManualClock whose time moves only when the
// test moves it. Every part of the agent, the updater's checks and host monitor among them,
// takes its time from this one interface.
#include "base/result.hpp"
#include "base/threads.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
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
    // The same, cut short when `stop` is requested: false when stopped first.
    virtual bool sleep_until(time_point deadline, std::stop_token stop) = 0;
    // Calls `work` once, on the clock's own thread, when the clock reads `deadline` or later.
    // `work` must not block; it may set further timers.
    virtual void call_at(time_point deadline, std::function<void()> work) = 0;

    void sleep_for(duration length) { sleep_until(now() + length); }
    bool sleep_for(duration length, std::stop_token stop) {
        return sleep_until(now() + length, std::move(stop));
    }
    void call_after(duration delay, std::function<void()> work) {
        call_at(now() + delay, std::move(work));
    }
};

// Timers run on a thread that `start` or the first timer starts. Stopping the clock (or
// destroying it) drops the timers still pending and joins that thread, so never do either from a
// timer's work.
class SteadyClock final : public Clock {
public:
    SteadyClock() = default;
    // For tests that need the clock's thread waiting for a deadline: `waiting` is called on that
    // thread, with the clock's lock held, each time the thread is about to wait for one. It must
    // not call the clock.
    explicit SteadyClock(std::function<void()> waiting) : waiting_(std::move(waiting)) {}
    SteadyClock(const SteadyClock&) = delete;
    SteadyClock& operator=(const SteadyClock&) = delete;
    ~SteadyClock() override { stop(); }

    // Ends its timers, for a program whose timers hand work to parts that go before the clock
    // does: the pending ones are dropped, on the calling thread, and a timer set afterwards is
    // dropped at once; a timer's work under way is waited for. Sleeping goes on working. Called
    // from one thread at a time, by a caller that holds the clock, so that what the dropped
    // timers held is never its last owner.
    void stop() {
        std::multimap<time_point, std::function<void()>> dropped;
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
            dropped.swap(timers_);
        }
        changed_.notify_all();
        // What they hold goes now, not after the work under way.
        dropped.clear();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // Starts the timers' thread now, for a program that cannot go on without its timers: when
    // the system refuses the thread, the program learns it here. A timer set while the thread
    // cannot be made waits, and is dropped with the rest at the stop.
    Result<void> start() {
        std::lock_guard guard(lock_);
        return start_thread_locked();
    }

    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_until(time_point deadline) override { std::this_thread::sleep_until(deadline); }
    bool sleep_until(time_point deadline, std::stop_token stop) override {
        std::mutex lock;
        std::condition_variable_any woken;
        std::unique_lock guard(lock);
        (void)woken.wait_until(guard, stop, deadline, [] { return false; });
        return !stop.stop_requested();
    }

    void call_at(time_point deadline, std::function<void()> work) override {
        {
            std::lock_guard guard(lock_);
            if (stopping_) {
                return;
            }
            auto added = timers_.emplace(deadline, std::move(work));
            if (!thread_.joinable()) {
                (void)start_thread_locked();
            } else if (added != timers_.begin()) {
                // The thread already waits for an earlier deadline: waking it would only have
                // it wait again.
                return;
            }
        }
        changed_.notify_all();
    }

private:
    Result<void> start_thread_locked() {
        if (stopping_ || thread_.joinable()) {
            return {};
        }
        auto made = zilk::start_thread([this] { run_timers(); });
        if (!made) {
            return fail(made.error());
        }
        thread_ = std::move(*made);
        return {};
    }

    void run_timers() {
        std::unique_lock guard(lock_);
        while (!stopping_) {
            if (timers_.empty()) {
                changed_.wait(guard);
                continue;
            }
            auto first = timers_.begin();
            if (first->first > now()) {
                // A copy: the wait reads it again on waking, when stop() may have dropped it.
                const time_point deadline = first->first;
                if (waiting_) {
                    waiting_();
                }
                changed_.wait_until(guard, deadline);
                continue;
            }
            auto work = std::move(first->second);
            timers_.erase(first);
            guard.unlock();
            work();
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::multimap<time_point, std::function<void()>> timers_;
    bool stopping_ = false;
    const std::function<void()> waiting_;
    std::thread thread_;
};

// Time for tests. Sleepers wake, and timers run on the advancing thread, when `advance` carries
// the time to their deadline. With `sleeping_advances`, a sleep moves the time to its deadline
// at once instead, for code that runs on the test's own thread.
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

    bool sleep_until(time_point deadline, std::stop_token stop) override {
        std::unique_lock guard(lock_);
        ++sleeps_;
        if (sleeping_advances_ && now_ < deadline) {
            now_ = deadline;
        }
        changed_.notify_all();
        return changed_.wait(guard, stop, [&] { return now_ >= deadline; });
    }

    void call_at(time_point deadline, std::function<void()> work) override {
        {
            std::lock_guard guard(lock_);
            timers_.emplace(deadline, std::move(work));
        }
        changed_.notify_all();
    }

    // Moves the time on, running each timer that falls due (those that due timers set too) in
    // the order of their deadlines; sleepers wake afterwards. A timer's work may itself move the
    // time on (from another thread too): the time never goes back. A thread that a timer wakes
    // may read a time short of the end, and a timer it sets from that reading once the advance
    // is over waits, already due, for the next one: tests move such a thread one deadline at a
    // time.
    void advance(duration length) {
        std::unique_lock guard(lock_);
        const time_point end = now_ + length;
        while (!timers_.empty() && timers_.begin()->first <= end) {
            auto first = timers_.begin();
            now_ = std::max(now_, first->first);
            auto work = std::move(first->second);
            timers_.erase(first);
            guard.unlock();
            work();
            guard.lock();
        }
        now_ = std::max(now_, end);
        guard.unlock();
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

    // Waits until at least `count` timers are pending, so that a test knows the code under test
    // has set its timer (code that sets one before each wait has reached that wait). The limit
    // is real time, as above.
    bool wait_for_timers(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return timers_.size() >= count; });
    }

    std::size_t sleeps() const {
        std::lock_guard guard(lock_);
        return sleeps_;
    }

    std::size_t timers() const {
        std::lock_guard guard(lock_);
        return timers_.size();
    }

private:
    mutable std::mutex lock_;
    std::condition_variable_any changed_;
    // Far from the epoch, so that code subtracting from the time cannot go below it.
    time_point now_ = time_point(std::chrono::hours(24 * 365));
    std::multimap<time_point, std::function<void()>> timers_;
    std::size_t sleeps_ = 0;
    const bool sleeping_advances_;
};

} // namespace zilk
