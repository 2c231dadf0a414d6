#include "agent/core/blocking_calls.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <system_error>
#include <vector>

namespace zilk::core {

struct BlockingCalls::Queued {
    std::function<bool()> call;
    std::function<void(Result<bool>)> then;
};

// One window's calls, served in order by one thread.
struct BlockingCalls::Line {
    platform::Window window;
    std::deque<Queued> waiting;
    bool calling = false; // a call is in progress
    std::thread thread;   // set under the lock before the thread first takes it
};

struct BlockingCalls::Shared {
    Shared(Limits limits, ThreadMaker make_thread)
        : limits(limits), make_thread(std::move(make_thread)) {}

    const Limits limits;
    const ThreadMaker make_thread;
    std::mutex lock;
    std::condition_variable handed;
    std::vector<std::shared_ptr<Line>> lines; // each shared with its own thread
    std::vector<std::thread> ended;           // threads of lines served to the end, to be joined
    bool stopped = false;
    int handing = 0; // answers being handed over now
};

Result<std::thread> BlockingCalls::make_system_thread(std::function<void()> body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& error) {
        return fail(error.what());
    }
}

BlockingCalls::BlockingCalls() : BlockingCalls(Limits{}) {}

BlockingCalls::BlockingCalls(Limits limits, ThreadMaker make_thread)
    : shared_(std::make_shared<Shared>(limits, std::move(make_thread))) {}

BlockingCalls::~BlockingCalls() {
    stop();
}

void BlockingCalls::run(platform::Window window, std::function<bool()> call,
                        std::function<void(Result<bool>)> then) {
    Queued queued{std::move(call), std::move(then)};
    std::vector<std::thread> ended;
    Result<void> taken;
    {
        std::lock_guard guard(shared_->lock);
        if (shared_->stopped) {
            return;
        }
        ended.swap(shared_->ended);
        taken = queue_locked(window, queued);
    }
    for (auto& thread : ended) {
        thread.join();
    }
    if (!taken) {
        queued.then(fail(taken.error()));
    }
}

// Takes the call into its window's line, starting the line when there is none; a call that is
// not taken stays with the caller.
Result<void> BlockingCalls::queue_locked(platform::Window window, Queued& queued) {
    const Limits& limits = shared_->limits;
    auto& lines = shared_->lines;
    auto found = std::find_if(lines.begin(), lines.end(),
                              [&](const auto& line) { return line->window == window; });
    if (found != lines.end()) {
        auto& waiting = (*found)->waiting;
        // Those behind the call in progress; until the line's thread has taken its first call, or
        // between two calls, the first one waiting is the one in progress.
        bool starting = !(*found)->calling && !waiting.empty();
        if (waiting.size() - (starting ? 1 : 0) >= limits.waiting) {
            return fail(fmt::format("{} runs already wait for its window", limits.waiting));
        }
        waiting.push_back(std::move(queued));
        return {};
    }
    if (lines.size() >= limits.lines) {
        return fail(fmt::format("runs already wait for {} windows", limits.lines));
    }
    auto line = std::make_shared<Line>();
    line->window = window;
    // The thread takes the lock before it looks at its line, so the line is whole by then.
    auto made = shared_->make_thread([shared = shared_, line] { serve(shared, line); });
    if (!made) {
        return fail(fmt::format("no thread to wait on ({})", made.error()));
    }
    line->waiting.push_back(std::move(queued));
    line->thread = std::move(*made);
    lines.push_back(std::move(line));
    return {};
}

// A line's thread: takes its calls in order until none is left, then leaves its thread to be
// joined by whoever comes next. Once stopped it ends after the call in progress: stop() has
// detached it and dropped the line. What a call holds goes outside the lock.
void BlockingCalls::serve(const std::shared_ptr<Shared>& shared,
                          const std::shared_ptr<Line>& line) {
    std::unique_lock guard(shared->lock);
    for (;;) {
        if (shared->stopped) {
            return;
        }
        if (line->waiting.empty()) {
            auto& lines = shared->lines;
            lines.erase(std::find(lines.begin(), lines.end(), line));
            shared->ended.push_back(std::move(line->thread));
            return;
        }
        Queued next = std::move(line->waiting.front());
        line->waiting.pop_front();
        line->calling = true;
        guard.unlock();
        bool answer = next.call();
        next.call = nullptr;
        guard.lock();
        line->calling = false;
        bool hand = !shared->stopped;
        shared->handing += hand ? 1 : 0;
        guard.unlock();
        if (hand) {
            next.then(answer);
        }
        next.then = nullptr;
        guard.lock();
        if (hand) {
            --shared->handing;
            shared->handed.notify_all();
        }
    }
}

void BlockingCalls::stop() {
    std::vector<std::shared_ptr<Line>> lines;
    std::vector<std::deque<Queued>> dropped; // the calls that never ran go outside the lock
    std::vector<std::thread> ended;
    {
        std::unique_lock guard(shared_->lock);
        shared_->stopped = true;
        shared_->handed.wait(guard, [this] { return shared_->handing == 0; });
        lines.swap(shared_->lines);
        ended.swap(shared_->ended);
        for (auto& line : lines) {
            dropped.push_back(std::move(line->waiting));
            // Its call may still wait on another program: it ends by itself, or with the
            // process.
            line->thread.detach();
        }
    }
    for (auto& thread : ended) {
        thread.join();
    }
}

std::size_t BlockingCalls::running() const {
    std::lock_guard guard(shared_->lock);
    std::size_t count = 0;
    for (const auto& line : shared_->lines) {
        count += line->waiting.size() + (line->calling ? 1 : 0);
    }
    return count;
}

} // namespace zilk::core
