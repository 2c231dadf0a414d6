#include "agent/core/blocking_calls.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace zilk::core {

struct BlockingCalls::Queued {
    Asker asker;
    std::function<bool()> call;
    std::function<void(Result<bool>)> then;
};

// One window's calls, served in order by one thread.
struct BlockingCalls::Line {
    platform::Window window;
    std::deque<Queued> waiting;
    std::optional<Asker> calling; // whose call is in progress
    std::thread thread;           // set under the lock before the thread first takes it

    // The calls of `asker` behind the one in progress. Until the line's thread has taken its
    // first call, or between two calls, the first one waiting is the one in progress.
    std::size_t behind(Asker asker) const {
        auto count = static_cast<std::size_t>(std::count_if(
            waiting.begin(), waiting.end(), [&](const Queued& q) { return q.asker == asker; }));
        bool starting = !calling && !waiting.empty();
        return count - (starting && waiting.front().asker == asker ? 1 : 0);
    }
    // Whether a call of `asker` is in progress or waiting here.
    bool holds(Asker asker) const {
        return calling == asker || std::any_of(waiting.begin(), waiting.end(),
                                               [&](const Queued& q) { return q.asker == asker; });
    }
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

void BlockingCalls::run(platform::Window window, Asker asker, std::function<bool()> call,
                        std::function<void(Result<bool>)> then) {
    Queued queued{asker, std::move(call), std::move(then)};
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
    auto& lines = shared_->lines;
    auto found = std::find_if(lines.begin(), lines.end(),
                              [&](const auto& line) { return line->window == window; });
    Line* existing = found == lines.end() ? nullptr : found->get();
    if (auto room = room_locked(existing, queued.asker); !room) {
        return room;
    }
    if (existing) {
        existing->waiting.push_back(std::move(queued));
        return {};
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

// Whether `asker` may add a call to `line`, or start a line when there is none. The user's
// calls count only against their own places: whatever AI apps hold, the user's room in a line
// stays as it was.
Result<void> BlockingCalls::room_locked(const Line* line, Asker asker) const {
    const Limits& limits = shared_->limits;
    const auto& lines = shared_->lines;
    if (asker == Asker::ai_app) {
        auto held = static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [](const auto& l) { return l->holds(Asker::ai_app); }));
        if ((!line || !line->holds(Asker::ai_app)) && held >= limits.ai_lines) {
            return fail(
                fmt::format("runs of AI apps already wait for {} windows", limits.ai_lines));
        }
        if (line && line->behind(Asker::ai_app) >= limits.ai_waiting) {
            return fail(
                fmt::format("{} runs of AI apps already wait for its window", limits.ai_waiting));
        }
    } else if (line && line->behind(Asker::user) >= limits.waiting) {
        return fail(fmt::format("{} runs already wait for its window", limits.waiting));
    }
    if (!line && lines.size() >= limits.lines) {
        return fail(fmt::format("runs already wait for {} windows", limits.lines));
    }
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
        line->calling = next.asker;
        guard.unlock();
        bool answer = next.call();
        next.call = nullptr;
        guard.lock();
        line->calling.reset();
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
