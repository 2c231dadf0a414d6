// The parts of saving a file that are the same on every system; the halves open, write, flush,
// close and rename.
#include "platform/file_save.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace zilk::platform {

namespace {
std::atomic<int> flush_fault{0};
std::atomic<int> flushes_passing{0};

// A test's delay of every flush; a flush that waits wakes when it is changed.
struct FlushDelay {
    std::atomic<bool> on{false}; // read without the lock by every flush
    std::mutex lock;
    std::condition_variable changed;
    std::chrono::milliseconds delay{0};
};
FlushDelay& flush_delay() {
    static FlushDelay delay;
    return delay;
}
} // namespace

void delay_flushes_for_tests(std::chrono::milliseconds delay) {
    FlushDelay& d = flush_delay();
    {
        std::lock_guard held(d.lock);
        d.delay = delay;
        d.on = delay.count() > 0;
    }
    d.changed.notify_all();
}

void detail::wait_out_flush_delay() {
    FlushDelay& d = flush_delay();
    if (!d.on.load()) {
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock held(d.lock);
    while (std::chrono::steady_clock::now() < start + d.delay) {
        d.changed.wait_until(held, start + d.delay);
    }
}

void fail_flushes_for_tests(int code, int passing) {
    flushes_passing = passing;
    flush_fault = code;
}

int detail::injected_flush_failure() {
    wait_out_flush_delay();
    const int code = flush_fault.load();
    if (code == 0 || flushes_passing.fetch_sub(1) > 0) {
        return 0;
    }
    return code;
}

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
    auto tmp = path;
    tmp += ".tmp";
    return tmp;
}

PieceSaver::PieceSaver(PieceSaver&& other) noexcept
    : path_(std::move(other.path_)), native_(other.native_), committed_(other.committed_) {
    other.native_ = -1;
    other.committed_ = true; // the moved-from saver owns no temporary file any more
}

PieceSaver::~PieceSaver() {
    close();
    if (!committed_) {
        std::error_code ignored;
        std::filesystem::remove(temporary_sibling(path_), ignored);
    }
}

} // namespace zilk::platform
