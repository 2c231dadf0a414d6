#include "shell/event_loop.hpp"

#include "base/closeable_queue.hpp"
#include "shell/loop_entry.hpp"

#include <variant>

namespace zilk::shell {

struct EventLoop::Impl {
    CloseableQueue<LoopEntry> queue;
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {}
EventLoop::~EventLoop() = default;

void EventLoop::post(std::function<void()> work) {
    (void)impl_->queue.push(std::move(work));
}

void EventLoop::request_exit(std::optional<int> code) {
    (void)impl_->queue.push(ExitRequest{code});
}

int EventLoop::run(std::function<void()> on_started, ExitRequestHandler on_exit_request) {
    if (on_started) {
        on_started();
    }
    // The queue is never closed, so every pop waits for an entry.
    while (auto entry = impl_->queue.pop()) {
        if (auto* work = std::get_if<std::function<void()>>(&*entry)) {
            (*work)();
        } else {
            auto code = std::get<ExitRequest>(*entry).code;
            if (!on_exit_request || on_exit_request(code)) {
                return code.value_or(0);
            }
        }
    }
    return 0;
}

} // namespace zilk::shell
