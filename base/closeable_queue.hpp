#pragma once
// A first-in first-out queue between threads that can be closed. Any thread may push; once
// closed, pushes fail. Consumers either wait for the next item (`pop`) or take everything at
// once (`take_into`, for a writer woken by `wake`). Closing keeps what is queued for `pop` to
// drain; `close_and_take` closes and hands back what was still queued, so that its owner can
// answer those items (break a promise, say) instead of losing them silently.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace zilk {

template <class T> class CloseableQueue {
public:
    // `wake` is called outside the lock after every push and after close, and must not block.
    explicit CloseableQueue(std::function<void()> wake = nullptr) : wake_(std::move(wake)) {}
    CloseableQueue(const CloseableQueue&) = delete;
    CloseableQueue& operator=(const CloseableQueue&) = delete;

    // False when the queue is closed; the item is then dropped.
    [[nodiscard]] bool push(T item) {
        {
            std::lock_guard guard(lock_);
            if (closed_) {
                return false;
            }
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
        if (wake_) {
            wake_();
        }
        return true;
    }

    // Waits for the next item; none once the queue is closed and empty.
    std::optional<T> pop() {
        std::unique_lock guard(lock_);
        ready_.wait(guard, [&] { return closed_ || !items_.empty(); });
        return take_front();
    }

    // The next item if one is queued, without waiting.
    std::optional<T> try_pop() {
        std::lock_guard guard(lock_);
        return take_front();
    }

    // Everything queued so far, in order, swapped into the caller's empty deque (which the
    // queue keeps in exchange, so a busy consumer does not allocate for every item).
    void take_into(std::deque<T>& empty) {
        std::lock_guard guard(lock_);
        items_.swap(empty);
    }

    void close() { (void)close_and_take(false); }

    // Closes and answers what was still queued, oldest first; pops then find nothing.
    std::deque<T> close_and_take() { return close_and_take(true); }

    bool closed() const {
        std::lock_guard guard(lock_);
        return closed_;
    }

    std::size_t size() const {
        std::lock_guard guard(lock_);
        return items_.size();
    }

private:
    std::deque<T> close_and_take(bool take) {
        std::deque<T> taken;
        {
            std::lock_guard guard(lock_);
            if (take) {
                items_.swap(taken);
            }
            if (closed_) {
                return taken;
            }
            closed_ = true;
        }
        ready_.notify_all();
        if (wake_) {
            wake_();
        }
        return taken;
    }

    std::optional<T> take_front() {
        if (items_.empty()) {
            return std::nullopt;
        }
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        return item;
    }

    mutable std::mutex lock_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool closed_ = false;
    std::function<void()> wake_;
};

} // namespace zilk
