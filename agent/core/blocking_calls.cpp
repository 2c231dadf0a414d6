#include "agent/core/blocking_calls.hpp"

#include <vector>

namespace zilk::core {

struct BlockingCalls::Call {
    std::thread thread;
    std::function<void(bool)> then; // taken when the answer is handed over, or dropped at stop
    bool done = false;              // the thread has nothing left to do but end
};

struct BlockingCalls::Shared {
    std::mutex lock;
    std::condition_variable handed;
    std::list<std::shared_ptr<Call>> calls; // each shared with its own thread
    bool stopped = false;
    int handing = 0; // answers being handed over now
};

BlockingCalls::BlockingCalls() : shared_(std::make_shared<Shared>()) {}

BlockingCalls::~BlockingCalls() {
    stop();
}

void BlockingCalls::run(std::function<bool()> call, std::function<void(bool)> then) {
    std::lock_guard guard(shared_->lock);
    if (shared_->stopped) {
        return;
    }
    reap_locked();
    auto slot = std::make_shared<Call>();
    slot->then = std::move(then);
    shared_->calls.push_back(slot);
    // The thread holds the call's record, not the owner: a call that outlives a stop ends on its
    // own. It waits for this lock before it touches the record, so `thread` is set by then.
    slot->thread = std::thread([shared = shared_, slot, call = std::move(call)] {
        bool answer = call();
        std::function<void(bool)> then;
        {
            std::lock_guard guard(shared->lock);
            if (!shared->stopped) {
                then = std::move(slot->then);
                ++shared->handing;
            }
        }
        if (then) {
            then(answer);
            then = nullptr;
            std::lock_guard guard(shared->lock);
            --shared->handing;
            shared->handed.notify_all();
        }
        std::lock_guard guard(shared->lock);
        slot->done = true;
    });
}

void BlockingCalls::stop() {
    std::list<std::shared_ptr<Call>> calls;
    std::vector<std::function<void(bool)>> dropped;
    {
        std::unique_lock guard(shared_->lock);
        shared_->stopped = true;
        shared_->handed.wait(guard, [this] { return shared_->handing == 0; });
        calls.swap(shared_->calls);
        for (auto& call : calls) {
            dropped.push_back(std::move(call->then));
            if (!call->done) {
                // Still waiting on another program: it ends by itself, or with the process.
                call->thread.detach();
            }
        }
    }
    for (auto& call : calls) {
        if (call->thread.joinable()) {
            call->thread.join();
        }
    }
}

std::size_t BlockingCalls::running() const {
    std::lock_guard guard(shared_->lock);
    std::size_t count = 0;
    for (const auto& call : shared_->calls) {
        count += call->done ? 0 : 1;
    }
    return count;
}

// Joins the threads whose calls have ended; they no longer need the lock.
void BlockingCalls::reap_locked() {
    for (auto it = shared_->calls.begin(); it != shared_->calls.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = shared_->calls.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace zilk::core
