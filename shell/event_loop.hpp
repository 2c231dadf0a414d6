#pragma once
// The main thread's event loop. It keeps the program alive with no window, runs work handed
// to it from other threads, and ends when an exit request is let through.
#include <functional>
#include <memory>
#include <optional>

namespace zilk::shell {

// Decides about one exit request: true lets it end the loop.
using ExitRequestHandler = std::function<bool(std::optional<int> code)>;

// Hears that the user's session is ending (Windows: a log-off or a shut-down, told to the loop's
// hidden top-level window; the stand-in: SIGTERM). It runs on the main thread, inside the loop,
// once; from then on the loop runs no queued work and lets no exit request through, also while
// the handler waits. The system may end the process as soon as it returns, so it does first all
// that must be done; the loop then ends with 0.
using SessionEndHandler = std::function<void()>;

class EventLoop {
public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Thread-safe: queues work for the main thread.
    void post(std::function<void()> work);
    // Thread-safe: asks the loop to end with a code, or with none.
    void request_exit(std::optional<int> code);
    // Runs on the calling thread: first `on_started`, then queued work, until an exit request
    // is allowed; answers its code (0 when it carried none). Without `on_session_end` the end of
    // the session is left to the system.
    int run(std::function<void()> on_started, ExitRequestHandler on_exit_request,
            SessionEndHandler on_session_end = {});

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace zilk::shell
