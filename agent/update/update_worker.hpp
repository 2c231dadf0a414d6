#pragma once
// The one thread on which the updater's checks, downloads and installs run, one after the other
// in the order they were asked for, so that no two of them write one installer or update.json
// at once.
#include "base/closeable_queue.hpp"
#include "base/result.hpp"

#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace zilk::update {

class UpdateWorker {
public:
    UpdateWorker();
    // Lets the job under way finish; jobs not yet started are dropped, and whoever waits for
    // one of them is released.
    ~UpdateWorker();
    UpdateWorker(const UpdateWorker&) = delete;
    UpdateWorker& operator=(const UpdateWorker&) = delete;

    // Whether its thread was made. Without it, every job is dropped as if the worker were going
    // away.
    Result<void> started() const { return started_; }

    // False when the worker is going away; the job is then dropped.
    bool post(std::function<void()> job);
    // Runs the job after those already queued and waits for it (the host monitor blocks its
    // own thread this way). Called from the worker itself, it runs the job at once. False when
    // the worker went away before the job ran; a job's exception is thrown again here.
    bool run_and_wait(std::function<void()> job);

private:
    struct Job {
        std::function<void()> work;
        // Set for run_and_wait: true once the job ran, false when it was dropped.
        std::optional<std::promise<bool>> ran;
    };

    void run();

    CloseableQueue<Job> jobs_;
    std::thread thread_;
    Result<void> started_;
};

} // namespace zilk::update
