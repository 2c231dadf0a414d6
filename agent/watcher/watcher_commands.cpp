#include "agent/watcher/watcher_commands.hpp"

namespace zilk::watcher {

bool WatcherChannel::send(WatcherCommand command) {
    {
        std::lock_guard guard(lock_);
        if (closed_) {
            return false;
        }
        queue_.push_back(std::move(command));
    }
    changed_.notify_all();
    return true;
}

void WatcherChannel::close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        queue_.clear();
    }
    changed_.notify_all();
}

void WatcherChannel::deadline_passed(uint64_t ticket) {
    {
        std::lock_guard guard(lock_);
        expired_ = std::max(expired_, ticket);
    }
    changed_.notify_all();
}

WatcherChannel::Received WatcherChannel::receive_until(Clock& clock, Clock::time_point deadline) {
    uint64_t ticket = 0;
    {
        std::lock_guard guard(lock_);
        ticket = ++waits_;
    }
    // The clock wakes the wait, so that a test's clock decides when the deadline has passed.
    clock.call_at(deadline, [weak = weak_from_this(), ticket] {
        if (auto channel = weak.lock()) {
            channel->deadline_passed(ticket);
        }
    });
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return closed_ || !queue_.empty() || expired_ >= ticket; });
    if (closed_) {
        return {Woken::closed, std::nullopt};
    }
    if (!queue_.empty()) {
        WatcherCommand command = std::move(queue_.front());
        queue_.pop_front();
        return {Woken::command, std::move(command)};
    }
    return {Woken::deadline, std::nullopt};
}

std::optional<WatcherCommand> WatcherChannel::try_receive() {
    std::lock_guard guard(lock_);
    if (closed_ || queue_.empty()) {
        return std::nullopt;
    }
    WatcherCommand command = std::move(queue_.front());
    queue_.pop_front();
    return command;
}

void WatcherHandle::send(WatcherCommand command) {
    std::lock_guard guard(lock_);
    (void)sender_->send(std::move(command));
}

} // namespace zilk::watcher
