#include "agent/launcher/background_jobs.hpp"

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zilk::launcher {

struct BackgroundJobs::Line {
    bool running = false;
    std::function<void()> waiting; // the next job, empty when none waits
    std::thread thread;            // the line's latest thread, joined by whoever comes next
};

struct BackgroundJobs::Shared {
    explicit Shared(ThreadMaker make_thread) : make_thread(std::move(make_thread)) {}

    const ThreadMaker make_thread;
    std::mutex lock;
    std::array<Line, 2> lines;
    bool closed = false;

    Line& line(JobKind kind) { return lines[static_cast<std::size_t>(kind)]; }
};

BackgroundJobs::BackgroundJobs(ThreadMaker make_thread)
    : shared_(std::make_shared<Shared>(std::move(make_thread))) {}

BackgroundJobs::~BackgroundJobs() {
    close();
}

Result<BackgroundJobs::Taken> BackgroundJobs::start(JobKind kind, std::function<void()> job) {
    // What a job holds may be the owner's last reference: a job that is not run, or that a
    // newer one replaces, goes only once the lock is let go.
    auto held = std::make_shared<std::function<void()>>(std::move(job));
    std::function<void()> replaced;
    std::thread ended;
    Result<Taken> taken = Taken::closed;
    {
        std::lock_guard guard(shared_->lock);
        Line& line = shared_->line(kind);
        if (shared_->closed) {
            taken = Taken::closed;
        } else if (line.running) {
            replaced = std::exchange(line.waiting, std::move(*held));
            taken = Taken::waiting;
        } else {
            // The thread takes the lock before it looks at its line, so the line is whole by then.
            auto made = shared_->make_thread(
                [shared = shared_, kind, held] { serve(shared, kind, std::move(*held)); });
            if (!made) {
                taken = fail(std::move(made.error()));
            } else {
                // The line's last thread has left its line: joining it waits for no job.
                ended = std::exchange(line.thread, std::move(*made));
                line.running = true;
                taken = Taken::running;
            }
        }
    }
    if (ended.joinable()) {
        ended.join();
    }
    return taken;
}

// A line's thread: runs its job, then the one that waits, until none does.
void BackgroundJobs::serve(const std::shared_ptr<Shared>& shared, JobKind kind,
                           std::function<void()> job) {
    for (;;) {
        job();
        job = nullptr; // what the job holds, the owner perhaps, goes before the next is taken
        std::lock_guard guard(shared->lock);
        Line& line = shared->line(kind);
        if (!line.waiting) {
            line.running = false;
            return;
        }
        job = std::exchange(line.waiting, nullptr);
    }
}

void BackgroundJobs::wait() {
    std::vector<std::thread> taken;
    {
        std::lock_guard guard(shared_->lock);
        for (Line& line : shared_->lines) {
            if (line.thread.joinable()) {
                taken.push_back(std::move(line.thread));
            }
        }
    }
    for (auto& thread : taken) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

void BackgroundJobs::close() {
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard guard(shared_->lock);
        shared_->closed = true;
        for (Line& line : shared_->lines) {
            if (line.waiting) {
                dropped.push_back(std::exchange(line.waiting, nullptr));
            }
        }
    }
    dropped.clear();
    wait();
}

} // namespace zilk::launcher
