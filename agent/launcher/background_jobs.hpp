#pragma once
// Short-lived threads for the template scans and preset index runs: each job gets a thread of
// its own, so a slow disk never holds up the runtime's pool. The owner joins every thread that
// is still running when it goes, so no job outlives the agent.
#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace zilk::launcher {

class BackgroundJobs {
public:
    BackgroundJobs() = default;
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;
    ~BackgroundJobs() { wait(); }

    // Starts the job at once on a new thread; false when the jobs are being waited for at the end.
    bool start(std::function<void()> job) {
        std::lock_guard guard(lock_);
        reap();
        if (closed_) {
            return false;
        }
        auto& slot = jobs_.emplace_back();
        slot.thread = std::thread([&slot, job = std::move(job)] {
            job();
            slot.done = true;
        });
        return true;
    }

    // Joins every job started so far (tests wait for a run this way). A job that waits for its
    // own thread would never end, so the calling thread is left out.
    void wait() {
        std::list<Job> taken;
        {
            std::lock_guard guard(lock_);
            taken.swap(jobs_);
        }
        for (auto& job : taken) {
            if (job.thread.get_id() == std::this_thread::get_id()) {
                job.thread.detach();
            } else if (job.thread.joinable()) {
                job.thread.join();
            }
        }
    }

    void close() {
        {
            std::lock_guard guard(lock_);
            closed_ = true;
        }
        wait();
    }

private:
    struct Job {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    // Joins the threads whose jobs have returned; called under the lock.
    void reap() {
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            if (it->done.load()) {
                it->thread.join();
                it = jobs_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex lock_;
    std::list<Job> jobs_;
    bool closed_ = false;
};

} // namespace zilk::launcher
