#pragma once
// Short-lived threads for the template scans and preset index runs: each job gets a thread of
// its own, so a slow disk never holds up the runtime's pool. The owner joins every thread that
// is still running when it goes, so no job outlives the agent; a job that the owner goes on
// (its work held the owner's last reference) is left to end by itself.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zilk::launcher {

class BackgroundJobs {
public:
    BackgroundJobs() = default;
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;
    ~BackgroundJobs() { wait(); }

    // Starts the job at once on a new thread; false when the jobs are being waited for at the end.
    bool start(std::function<void()> job) {
        std::vector<std::thread> ended;
        bool started = false;
        {
            std::lock_guard guard(lock_);
            ended = take_ended();
            if (!closed_) {
                auto& slot = jobs_.emplace_back();
                // The thread shares only its flag: the owner may go while the job runs, on the
                // job's own thread, and take the slot with it.
                slot.thread = std::thread([done = slot.done, job = std::move(job)]() mutable {
                    job();
                    job = nullptr; // what the job holds, the owner perhaps, goes before it is done
                    done->store(true);
                });
                started = true;
            }
        }
        for (auto& thread : ended) {
            thread.join();
        }
        return started;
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
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    };

    // The threads whose jobs have returned, to be joined outside the lock; called under it.
    std::vector<std::thread> take_ended() {
        std::vector<std::thread> ended;
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            if (it->done->load()) {
                ended.push_back(std::move(it->thread));
                it = jobs_.erase(it);
            } else {
                ++it;
            }
        }
        return ended;
    }

    std::mutex lock_;
    std::list<Job> jobs_;
    bool closed_ = false;
};

} // namespace zilk::launcher
