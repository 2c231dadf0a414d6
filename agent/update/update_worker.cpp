#include "agent/update/update_worker.hpp"

#include "base/threads.hpp"
#include "platform/log.hpp"

#include <exception>

namespace zilk::update {

UpdateWorker::UpdateWorker() {
    auto made = start_thread([this] { run(); });
    if (!made) {
        started_ = fail(made.error());
        jobs_.close();
        return;
    }
    thread_ = std::move(*made);
}

UpdateWorker::~UpdateWorker() {
    for (Job& job : jobs_.close_and_take()) {
        if (job.ran) {
            job.ran->set_value(false);
        }
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool UpdateWorker::post(std::function<void()> job) {
    return jobs_.push(Job{std::move(job), std::nullopt});
}

bool UpdateWorker::run_and_wait(std::function<void()> job) {
    if (std::this_thread::get_id() == thread_.get_id()) {
        job();
        return true;
    }
    std::promise<bool> ran;
    auto finished = ran.get_future();
    if (!jobs_.push(Job{std::move(job), std::move(ran)})) {
        return false;
    }
    return finished.get();
}

void UpdateWorker::run() {
    while (auto job = jobs_.pop()) {
        // A job that meets a broken invariant ends; the worker goes on with the next one.
        try {
            job->work();
            if (job->ran) {
                job->ran->set_value(true);
            }
        } catch (const std::exception& e) {
            if (job->ran) {
                job->ran->set_exception(std::current_exception());
            } else {
                platform::write_log_line("update: task stopped: " + platform::log_text(e.what()));
            }
        } catch (...) {
            if (!job->ran) {
                throw;
            }
            job->ran->set_exception(std::current_exception());
        }
    }
}

} // namespace zilk::update
