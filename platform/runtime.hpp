#pragma once
// A program's asynchronous runtime: one I/O thread that runs the protocols (in the agent: the
// bridge, the MCP endpoint, the HTTP client) and a pool of its own for work that may block
// (asynchronous page commands, update work, callbacks of answered requests). Keeping blocking
// work off the I/O thread lets that one thread serve every connection without handing events
// between threads. Only the files that speak a protocol reach the I/O context itself; everything
// else posts work and sets timers through this interface.
//
// Built once at start-up and handed to what needs it; tests build their own.
#include "base/result.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
class thread_pool;
} // namespace boost::asio

namespace zilk::platform {

class Runtime {
public:
    // A delayed call that can be called off; calling it off after it ran does nothing.
    class Timer {
    public:
        Timer() = default;
        void cancel();

        struct State;

    private:
        friend class Runtime;
        // Shared by the handle and the wait under way; whichever comes first takes the work.
        std::shared_ptr<State> state_;
    };

    // `pool_threads` (at least one) run the blocking work; the I/O thread comes in addition.
    explicit Runtime(unsigned pool_threads = 2);
    // Whether every thread was made: when the system refused one, the runtime serves with those
    // it has, if any, and the program that cannot go on without them learns why here.
    Result<void> started() const;
    ~Runtime(); // stops and joins both
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Thread-safe. Work runs on one of the pool's threads.
    void post(std::function<void()> work);
    // Thread-safe. Short work that never blocks (no file, no window, no waiting) runs on the
    // I/O thread, in order with its events: a frame it queues for a connection is written
    // there at once, without another hand-off.
    void post_io(std::function<void()> work);
    // Thread-safe. `work` runs once on the pool after the delay unless the timer is cancelled.
    Timer run_after(std::chrono::milliseconds delay, std::function<void()> work);
    // Once the runtime has stopped, the three take nothing in: the work is dropped at once,
    // on the caller's thread.

    // Ends the I/O thread and the pool: pending work is dropped and the threads are joined.
    // Must not be called from one of the runtime's own threads. Calling it twice is harmless.
    // Whatever still holds the runtime may go on posting into it until it is destroyed, so it
    // is made before and destroyed after everything that does.
    void stop();
    // Thread-safe. True from the moment `stop` begins. `stop` waits for the work under way on
    // the pool: long work asks this now and then and gives up.
    bool stopping() const { return stopping_.load(); }

    // For the protocol files only (bridge, MCP endpoint, HTTP client). Run by one thread, so
    // handlers on it never run at the same time as each other.
    boost::asio::io_context& context();

private:
    // Held shared while work is handed in, alone while the runtime is marked stopped: nothing
    // is handed to a pool or context that has stopped.
    std::shared_mutex lock_;
    bool stopped_ = false;
    std::atomic<bool> stopping_{false};
    std::unique_ptr<boost::asio::io_context> context_;
    std::unique_ptr<boost::asio::thread_pool> pool_;
    std::thread io_thread_;
    // The pool's threads, made here rather than by the pool, so that a refusal is not thrown.
    std::vector<std::thread> pool_threads_;
    Result<void> started_;
};

} // namespace zilk::platform
