#pragma once
// The Launcher's work in the background: template scans and preset index runs. They read the
// disk, which may be slow, so they never run on the runtime's pool; and any local process can
// ask for them (each plug-in hello does), so they are bounded whatever arrives: each kind has
// one line, with at most one job running on a thread of its own and one waiting behind it. A
// newer job takes the waiting one's place, since each of these jobs stores its result whole
// and a later one sees everything the one it replaces would have.
//
// A line's thread goes on with the job that waits, then ends; the next job of its kind makes
// a new one. A job whose thread cannot be made is not run and its caller is told why. The
// owner joins every thread still running when it goes, so no job outlives the agent; a job
// that the owner goes on (its work held the owner's last reference) is left to end by itself.
#include "agent/core/blocking_calls.hpp"
#include "base/result.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>

namespace zilk::launcher {

enum class JobKind { template_scan, preset_index };

class BackgroundJobs {
public:
    // Makes a thread that runs `body`, or answers the system's reason why it cannot.
    using ThreadMaker = core::BlockingCalls::ThreadMaker;
    enum class Taken {
        running, // on a new thread of its own
        waiting, // behind the job of its kind that runs, in place of any that waited
        closed,  // dropped: the jobs are being waited for at the end
    };

    explicit BackgroundJobs(ThreadMaker make_thread = core::BlockingCalls::make_system_thread);
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;
    ~BackgroundJobs(); // closes

    // Takes the job into its kind's line. An error when no thread can be made for it: the job
    // is dropped, and a later one tries again.
    Result<Taken> start(JobKind kind, std::function<void()> job);

    // Joins every line's thread started so far, and so the jobs that waited behind them (tests
    // wait for a run this way). A job that waits for its own thread would never end, so the
    // calling thread is left out.
    void wait();

    // Takes no more jobs, drops those that wait, and joins the ones that run.
    void close();

private:
    struct Line;
    struct Shared;
    static void serve(const std::shared_ptr<Shared>& shared, JobKind kind,
                      std::function<void()> job);

    // Shared with the lines' threads, which may outlive this object (see above).
    std::shared_ptr<Shared> shared_;
};

} // namespace zilk::launcher
