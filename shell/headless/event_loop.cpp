#include <utility> // before Asio, for GCC 12

#include "shell/event_loop.hpp"
#include "shell/headless/main_io.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <optional>

namespace zilk::shell {

namespace asio = boost::asio;

// The stand-in loop is an Asio context run by the main thread, so that the test-control
// channel's sockets are served on the main thread itself, as a page's messages arrive in the
// window's own loop on Windows. Work and exit requests travel as handlers, in the order made.
struct EventLoop::Impl {
    asio::io_context io{1};
    ExitRequestHandler on_exit_request;
    int exit_code = 0;
    // SIGTERM, which ends a session here as a log-off does on Windows. Kept until the loop goes,
    // so that one that comes after the loop has ended (its program ending meanwhile) is taken
    // and dropped instead of ending the process under that end.
    std::optional<asio::signal_set> session_signals;

    void exit_requested(std::optional<int> code) {
        if (!on_exit_request || on_exit_request(code)) {
            exit_code = code.value_or(0);
            io.stop(); // what is still queued does not run
        }
    }

    void end_session(const SessionEndHandler& on_session_end) {
        // Nothing queued runs from here on (exit requests neither), whatever the handler waits
        // for.
        io.stop();
        on_session_end();
        exit_code = 0;
    }
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {}
EventLoop::~EventLoop() = default;

void EventLoop::post(std::function<void()> work) {
    asio::post(impl_->io, std::move(work));
}

void EventLoop::request_exit(std::optional<int> code) {
    asio::post(impl_->io, [impl = impl_.get(), code] { impl->exit_requested(code); });
}

int EventLoop::run(std::function<void()> on_started, ExitRequestHandler on_exit_request,
                   SessionEndHandler on_session_end) {
    impl_->on_exit_request = std::move(on_exit_request);
    if (on_session_end) {
        impl_->session_signals.emplace(impl_->io, SIGTERM);
        impl_->session_signals->async_wait(
            [impl = impl_.get(), on_session_end = std::move(on_session_end)](
                const boost::system::error_code& error, int) {
                if (!error) {
                    impl->end_session(on_session_end);
                }
            });
    }
    auto guard = asio::make_work_guard(impl_->io);
    if (on_started) {
        on_started();
    }
    impl_->io.run();
    return impl_->exit_code;
}

namespace headless {

boost::asio::io_context& main_io(EventLoop& loop) {
    return loop.impl().io;
}

} // namespace headless

} // namespace zilk::shell
