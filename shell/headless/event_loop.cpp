#include <utility> // before Asio, for GCC 12

#include "shell/event_loop.hpp"
#include "shell/headless/main_io.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace zilk::shell {

namespace asio = boost::asio;

// The stand-in loop is an Asio context run by the main thread, so that the test-control
// channel's sockets are served on the main thread itself, as a page's messages arrive in the
// window's own loop on Windows. Work and exit requests travel as handlers, in the order made.
struct EventLoop::Impl {
    asio::io_context io{1};
    ExitRequestHandler on_exit_request;
    int exit_code = 0;

    void exit_requested(std::optional<int> code) {
        if (!on_exit_request || on_exit_request(code)) {
            exit_code = code.value_or(0);
            io.stop(); // what is still queued does not run
        }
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

int EventLoop::run(std::function<void()> on_started, ExitRequestHandler on_exit_request) {
    impl_->on_exit_request = std::move(on_exit_request);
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
