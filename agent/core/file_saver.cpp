#include "agent/core/file_saver.hpp"

#include "base/files.hpp"
#include "base/threads.hpp"
#include "platform/file_save.hpp"
#include "platform/log.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zilk::core {

namespace {

struct Job {
    std::filesystem::path path;
    std::shared_ptr<const std::string> bytes; // null: the file is taken away
    std::vector<FileSaver::Done> dones;
    uint64_t number = 0;
    bool dropped = false; // a removal asked for later took its place
    // No file: what runs once everything before it is on disk.
    std::vector<std::function<void()>> then;
};

Result<void> remove_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return fail(ec.message());
    }
    return {};
}

size_t size_of(const std::shared_ptr<const std::string>& bytes) {
    return bytes ? bytes->size() : 0;
}

} // namespace

struct FileSaver::State {
    SaveFunction save;
    RemoveFunction remove;
    Limits limits;

    std::mutex lock;
    std::condition_variable changed;
    // Jobs that have not begun, in order.
    std::deque<std::shared_ptr<Job>> line;
    // The job of each file that has not begun, if there is one.
    std::map<std::filesystem::path, std::shared_ptr<Job>> waiting;
    // The newest content of each file not on disk yet, and the job that writes it.
    std::map<std::filesystem::path, std::pair<std::shared_ptr<const std::string>, uint64_t>>
        pending;
    size_t line_bytes = 0;
    uint64_t asked = 0;    // the number of the newest job
    uint64_t finished = 0; // every job up to this number has ended
    bool stopping = false;
    bool running = false; // the thread runs and takes jobs
    bool ended = false;   // the thread has left its loop: it takes no more jobs
    std::thread thread;

    void run();
    Result<void> write(const Job& job) const {
        return job.bytes ? save(job.path, *job.bytes) : remove(job.path);
    }
    // Whether a save is made on the caller's thread: the saver has stopped or never started.
    // One who may not wait is never held up by the last writes of a saver that stops: its save
    // goes in line while the thread still takes jobs, and is made at once once it takes none.
    bool inline_locked(std::unique_lock<std::mutex>& held, Room room = Room::wait);
    bool full_locked(size_t more) const {
        return !line.empty() && (line.size() >= limits.files || line_bytes + more > limits.bytes);
    }
};

void FileSaver::State::run() {
    std::unique_lock held(lock);
    for (;;) {
        changed.wait(held, [&] { return !line.empty() || stopping; });
        if (line.empty()) {
            ended = true;
            return; // stopping, and everything asked for is written
        }
        std::shared_ptr<Job> job = std::move(line.front());
        line.pop_front();
        if (!job->then.empty()) {
            held.unlock();
            for (const auto& step : job->then) {
                step();
            }
            held.lock();
        } else if (!job->dropped) {
            waiting.erase(job->path);
            line_bytes -= size_of(job->bytes);
            changed.notify_all(); // room in line
            held.unlock();
            Result<void> saved = write(*job);
            for (const Done& done : job->dones) {
                if (done) {
                    done(saved);
                }
            }
            held.lock();
            if (auto found = pending.find(job->path);
                found != pending.end() && found->second.second == job->number) {
                pending.erase(found);
            }
        }
        finished = job->number;
        changed.notify_all();
    }
}

FileSaver::FileSaver() : FileSaver(platform::save_file_atomic) {}

FileSaver::FileSaver(SaveFunction save, RemoveFunction remove, Limits limits)
    : state_(std::make_shared<State>()) {
    state_->save = std::move(save);
    state_->remove = remove ? std::move(remove) : RemoveFunction(remove_file);
    state_->limits = limits;
    auto made = start_thread([state = state_.get()] { state->run(); });
    if (!made) {
        // Saves are made on the caller's thread, as once the saver has stopped.
        platform::write_log_line("files: cannot start the thread that saves files: " +
                                 platform::log_text(made.error()));
        return;
    }
    state_->thread = std::move(*made);
    state_->running = true;
}

FileSaver::~FileSaver() {
    stop();
}

void FileSaver::stop() {
    {
        std::lock_guard held(state_->lock);
        if (!state_->running) {
            return;
        }
        state_->stopping = true;
    }
    state_->changed.notify_all();
    state_->thread.join();
    std::lock_guard held(state_->lock);
    state_->running = false;
    state_->changed.notify_all();
}

bool FileSaver::State::inline_locked(std::unique_lock<std::mutex>& held, Room room) {
    if (running && std::this_thread::get_id() == thread.get_id()) {
        return false; // a `done` that saves again: the thread takes it before it ends
    }
    if (room == Room::never_wait) {
        return !running || ended;
    }
    // While the thread writes its last jobs, a save waits for them, so that it is not overtaken.
    changed.wait(held, [&] { return !stopping || !running; });
    return !running;
}

bool FileSaver::on_own_thread() const {
    return std::this_thread::get_id() == state_->thread.get_id();
}

void FileSaver::save(std::filesystem::path path, std::string bytes, Done done, Room room) {
    auto content = std::make_shared<const std::string>(std::move(bytes));
    State& s = *state_;
    std::unique_lock held(s.lock);
    if (s.inline_locked(held, room)) {
        held.unlock();
        Result<void> saved = s.save(path, *content);
        if (done) {
            done(saved);
        }
        return;
    }
    if (auto found = s.waiting.find(path); found != s.waiting.end()) {
        Job& job = *found->second;
        s.line_bytes = s.line_bytes - size_of(job.bytes) + content->size();
        job.bytes = content;
        job.dones.push_back(std::move(done));
        s.pending[path] = {std::move(content), job.number};
        return;
    }
    // The saver's own thread (a `done` that saves again) never waits for room it alone makes.
    if (room == Room::wait && std::this_thread::get_id() != s.thread.get_id()) {
        s.changed.wait(held, [&] { return !s.full_locked(content->size()); });
    }
    auto job = std::make_shared<Job>();
    job->path = path;
    job->bytes = content;
    job->dones.push_back(std::move(done));
    job->number = ++s.asked;
    s.line_bytes += content->size();
    s.pending[path] = {std::move(content), job->number};
    s.waiting.emplace(std::move(path), job);
    s.line.push_back(std::move(job));
    s.changed.notify_all();
}

void FileSaver::remove(std::filesystem::path path, Done done) {
    State& s = *state_;
    std::unique_lock held(s.lock);
    if (s.inline_locked(held)) {
        held.unlock();
        Result<void> removed = s.remove(path);
        if (done) {
            done(removed);
        }
        return;
    }
    // A removal goes after everything asked for before it (a newer file that tells what this
    // one told must be on disk first); a save of the same file still in line is not made.
    auto job = std::make_shared<Job>();
    if (auto found = s.waiting.find(path); found != s.waiting.end()) {
        Job& earlier = *found->second;
        earlier.dropped = true;
        s.line_bytes -= size_of(earlier.bytes);
        job->dones = std::move(earlier.dones);
        s.waiting.erase(found);
    }
    job->path = path;
    job->dones.push_back(std::move(done));
    job->number = ++s.asked;
    s.pending[path] = {nullptr, job->number};
    s.waiting.emplace(std::move(path), job);
    s.line.push_back(std::move(job));
    s.changed.notify_all();
}

void FileSaver::then(std::function<void()> step) {
    State& s = *state_;
    std::unique_lock held(s.lock);
    const bool own_thread = s.running && std::this_thread::get_id() == s.thread.get_id();
    if (s.inline_locked(held) || (s.finished == s.asked && !own_thread)) {
        held.unlock();
        step();
        return;
    }
    // Steps asked for one after another share one place in line: they hold no more places than
    // the saves between them.
    if (!s.line.empty() && !s.line.back()->then.empty()) {
        s.line.back()->then.push_back(std::move(step));
        return;
    }
    auto job = std::make_shared<Job>();
    job->then.push_back(std::move(step));
    job->number = ++s.asked;
    s.line.push_back(std::move(job));
    s.changed.notify_all();
}

Result<void> FileSaver::write_now(const std::filesystem::path& path, std::string_view bytes) {
    return state_->save(path, bytes);
}

std::optional<std::shared_ptr<const std::string>>
FileSaver::pending(const std::filesystem::path& path) const {
    std::lock_guard held(state_->lock);
    auto found = state_->pending.find(path);
    if (found == state_->pending.end()) {
        return std::nullopt;
    }
    return found->second.first;
}

std::optional<std::string> FileSaver::read(const std::filesystem::path& path) const {
    if (auto in_line = pending(path)) {
        return *in_line ? std::optional(**in_line) : std::nullopt;
    }
    auto text = read_file(path);
    return text ? std::optional(std::move(*text)) : std::nullopt;
}

void FileSaver::wait_idle() {
    State& s = *state_;
    std::unique_lock held(s.lock);
    if (!s.running || std::this_thread::get_id() == s.thread.get_id()) {
        return;
    }
    const uint64_t target = s.asked;
    s.changed.wait(held, [&] { return s.finished >= target; });
}

Result<void> save_and_wait(FileSaver* saver, const std::filesystem::path& path, std::string bytes) {
    if (!saver) {
        return platform::save_file_atomic(path, bytes);
    }
    if (saver->on_own_thread()) {
        // A `done` that saves and waits: its turn would never come.
        return saver->write_now(path, bytes);
    }
    std::promise<Result<void>> outcome;
    auto saved = outcome.get_future();
    saver->save(path, std::move(bytes),
                [&outcome](const Result<void>& result) { outcome.set_value(result); });
    return saved.get();
}

} // namespace zilk::core
