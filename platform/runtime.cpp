#include <utility> // before Asio: Boost 1.74's coroutine support needs it under GCC 12

#include "platform/runtime.hpp"

#include "base/threads.hpp"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>

namespace zilk::platform {

namespace asio = boost::asio;

struct Runtime::Timer::State {
    explicit State(asio::io_context& context) : context(context), timer(context) {}
    asio::io_context& context;
    asio::steady_timer timer;
    std::mutex lock;
    std::function<void()> work; // emptied by cancel or by the run, whichever comes first

    std::function<void()> take() {
        std::lock_guard guard(lock);
        return std::exchange(work, nullptr);
    }
};

void Runtime::Timer::cancel() {
    if (!state_) {
        return;
    }
    // Dropping the work is what cancels; stopping the wait only frees the timer early, which a
    // stopped runtime does not need.
    if (state_->take() && !state_->context.stopped()) {
        asio::post(state_->context, [state = state_] { state->timer.cancel(); });
    }
}

// The concurrency hint tells Asio that one thread runs the context. The pool makes no thread of
// its own: each thread made here joins it until it stops.
Runtime::Runtime(unsigned pool_threads)
    : context_(std::make_unique<asio::io_context>(1)),
      pool_(std::make_unique<asio::thread_pool>(0)) {
    auto io = start_thread([context = context_.get()] {
        auto guard = asio::make_work_guard(*context);
        context->run();
    });
    if (!io) {
        started_ = fail(io.error());
        return;
    }
    io_thread_ = std::move(*io);
    for (unsigned i = 0; i < std::max(1u, pool_threads); ++i) {
        auto made = start_thread([pool = pool_.get()] { pool->attach(); });
        if (!made) {
            started_ = fail(made.error());
            return;
        }
        pool_threads_.push_back(std::move(*made));
    }
}

Result<void> Runtime::started() const {
    return started_;
}

Runtime::~Runtime() {
    stop();
}

void Runtime::post(std::function<void()> work) {
    std::shared_lock guard(lock_);
    if (!stopped_) {
        asio::post(*pool_, std::move(work));
    }
}

void Runtime::post_io(std::function<void()> work) {
    std::shared_lock guard(lock_);
    if (!stopped_) {
        asio::post(*context_, std::move(work));
    }
}

Runtime::Timer Runtime::run_after(std::chrono::milliseconds delay, std::function<void()> work) {
    Timer timer;
    std::shared_lock guard(lock_);
    if (stopped_) {
        return timer;
    }
    timer.state_ = std::make_shared<Timer::State>(*context_);
    timer.state_->work = std::move(work);
    // The wait is the I/O thread's, and it is set there: a caller on another thread only
    // queues this, instead of taking the I/O thread's timer lock while that thread may be
    // writing what the caller has just queued (an `exec` frame, then its time-out). What
    // runs when the wait ends may block, so it goes to the pool.
    auto deadline = std::chrono::steady_clock::now() + delay;
    asio::post(*context_, [state = timer.state_, pool = pool_.get(), deadline] {
        state->timer.expires_at(deadline);
        state->timer.async_wait([state, pool](const boost::system::error_code&) {
            if (auto work = state->take()) {
                asio::post(*pool, std::move(work));
            }
        });
    });
    return timer;
}

void Runtime::stop() {
    {
        std::unique_lock guard(lock_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
    }
    stopping_ = true;
    context_->stop();
    if (io_thread_.joinable()) {
        io_thread_.join();
    }
    pool_->stop();
    for (auto& thread : pool_threads_) {
        thread.join();
    }
    pool_->join();
    // The work it never ran goes now, while what it refers to still stands.
    pool_.reset();
}

asio::io_context& Runtime::context() {
    return *context_;
}

} // namespace zilk::platform
