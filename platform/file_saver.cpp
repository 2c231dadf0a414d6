#include "platform/file_saver.hpp"

#include "base/files.hpp"
#include "base/threads.hpp"
#include "platform/file_save.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zilk::platform {

namespace {

enum class Kind { save, remove, step };

struct Job {
    Kind kind = Kind::step;
    std::filesystem::path path;
    std::shared_ptr<const std::string> bytes; // a save's; null for a removal
    std::vector<FileSaver::Done> dones;
    std::vector<std::function<void()>> steps;
    uint64_t number = 0;
    // Begins only once everything asked for before it has ended (`then`, a removal).
    bool barrier = false;
    // Begins only once these jobs have ended.
    std::vector<uint64_t> first;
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

    mutable std::mutex lock;
    std::condition_variable changed;
    // Jobs that have not begun, in the order they were asked for; a writer takes the first that
    // may begin.
    std::list<std::shared_ptr<Job>> line;
    // The job of each file that has not begun, if there is one.
    std::map<std::filesystem::path, std::shared_ptr<Job>> waiting;
    // The newest job of each file that has not ended.
    std::map<std::filesystem::path, uint64_t> latest;
    // The files being written, and by which thread (write_now's, or a writer's until its dones
    // have been told).
    std::map<std::filesystem::path, std::thread::id> busy;
    // What each file is to hold when that is not what is on disk: the newest bytes asked for
    // (null: taken away), the job that writes them, and whether the disk refused them.
    struct Pending {
        std::shared_ptr<const std::string> bytes;
        uint64_t number = 0;
        bool failed = false;
    };
    std::map<std::filesystem::path, Pending> pending;
    // The numbers of the jobs asked for that have not ended.
    std::set<uint64_t> unfinished;
    size_t line_bytes = 0;
    uint64_t asked = 0; // the number of the newest job
    enum class Phase { running, stopping, stopped };
    Phase phase = Phase::running;
    bool started = false;    // the writers were made
    size_t live_writers = 0; // writers still in their loop
    size_t room_waiters = 0; // saves waiting for room: the writers stay for them
    size_t file_waiters = 0; // write_now waiting for a writer of its file
    size_t room_waits = 0;   // times a save waited for room
    std::vector<std::thread> threads;

    void run();
    std::shared_ptr<Job> take_locked();
    bool may_begin_locked(const Job& job) const;
    void run_job(std::unique_lock<std::mutex>& held, const std::shared_ptr<Job>& job);
    Result<void> write(const Job& job) const {
        return job.kind == Kind::save ? save(job.path, *job.bytes) : remove(job.path);
    }
    // Whether a save is made on the caller's thread: the saver has no writer left to take it.
    bool inline_locked() const;
    bool own_thread() const;
    bool full_locked(size_t more) const {
        return !line.empty() && (line.size() >= limits.files || line_bytes + more > limits.bytes);
    }
    std::shared_ptr<Job> new_job_locked(Kind kind, std::filesystem::path path);
    void put_in_line_locked(const std::shared_ptr<Job>& job);
    void retry_failed_locked();
    // Takes the save of `path` that has not begun out of line, for `by`, which tells all of it.
    void replace_locked(const std::filesystem::path& path, Job& by);
};

namespace {
// The saver whose writer this thread is, if it is one.
thread_local const FileSaver::State* writer_of = nullptr;
} // namespace

bool FileSaver::State::own_thread() const {
    return writer_of == this;
}

bool FileSaver::State::may_begin_locked(const Job& job) const {
    if (job.barrier && *unfinished.begin() != job.number) {
        return false;
    }
    if (job.kind != Kind::step && busy.contains(job.path)) {
        return false;
    }
    return std::none_of(job.first.begin(), job.first.end(),
                        [&](uint64_t number) { return unfinished.contains(number); });
}

std::shared_ptr<Job> FileSaver::State::take_locked() {
    for (auto it = line.begin(); it != line.end(); ++it) {
        if (!may_begin_locked(**it)) {
            continue;
        }
        std::shared_ptr<Job> job = std::move(*it);
        line.erase(it);
        if (job->kind != Kind::step) {
            if (auto found = waiting.find(job->path);
                found != waiting.end() && found->second == job) {
                waiting.erase(found);
            }
            busy[job->path] = std::this_thread::get_id();
            line_bytes -= size_of(job->bytes);
        }
        changed.notify_all(); // room in line
        return job;
    }
    return nullptr;
}

void FileSaver::State::run_job(std::unique_lock<std::mutex>& held,
                               const std::shared_ptr<Job>& job) {
    held.unlock();
    if (job->kind == Kind::step) {
        for (const auto& step : job->steps) {
            step();
        }
    } else {
        Result<void> saved = write(*job);
        held.lock();
        if (auto found = pending.find(job->path);
            found != pending.end() && found->second.number == job->number) {
            if (saved) {
                pending.erase(found);
            } else {
                found->second.failed = true; // still what the file is to hold
            }
        }
        held.unlock();
        for (const Done& done : job->dones) {
            if (done) {
                done(saved);
            }
        }
    }
    held.lock();
    if (job->kind != Kind::step) {
        busy.erase(job->path);
        if (auto found = latest.find(job->path);
            found != latest.end() && found->second == job->number) {
            latest.erase(found);
        }
    }
    unfinished.erase(job->number);
    changed.notify_all();
}

void FileSaver::State::run() {
    writer_of = this;
    std::unique_lock held(lock);
    for (;;) {
        if (std::shared_ptr<Job> job = take_locked()) {
            run_job(held, job);
            continue;
        }
        if (phase != Phase::running && line.empty() && room_waiters == 0) {
            --live_writers;
            changed.notify_all();
            return; // stopping, and everything asked for is written
        }
        changed.wait(held);
    }
}

FileSaver::FileSaver() : FileSaver(platform::save_file_atomic) {}

FileSaver::FileSaver(SaveFunction save, RemoveFunction remove, Limits limits)
    : state_(std::make_shared<State>()) {
    state_->save = std::move(save);
    state_->remove = remove ? std::move(remove) : RemoveFunction(remove_file);
    state_->limits = limits;
    State& s = *state_;
    std::lock_guard held(s.lock);
    for (size_t i = 0; i < std::max<size_t>(1, limits.writers); ++i) {
        auto made = start_thread([state = state_.get()] { state->run(); });
        if (!made) {
            platform::write_log_line("files: cannot start a thread that saves files: " +
                                     platform::log_text(made.error()));
            break;
        }
        s.threads.push_back(std::move(*made));
        ++s.live_writers;
    }
    // Without a writer, saves are made on the caller's thread, as once the saver has stopped.
    s.started = !s.threads.empty();
}

FileSaver::~FileSaver() {
    stop();
}

void FileSaver::State::retry_failed_locked() {
    for (auto& [path, file] : pending) {
        if (!file.failed || waiting.contains(path)) {
            continue;
        }
        auto job = new_job_locked(file.bytes ? Kind::save : Kind::remove, path);
        job->bytes = file.bytes;
        job->barrier = !file.bytes;
        file.failed = false;
        file.number = job->number;
        put_in_line_locked(job);
    }
}

void FileSaver::stop() {
    State& s = *state_;
    {
        std::unique_lock held(s.lock);
        if (!s.started || s.phase == State::Phase::stopped) {
            return;
        }
        if (s.phase == State::Phase::stopping) {
            // Another stop writes the line: this one returns once it is written.
            s.changed.wait(held, [&] { return s.phase == State::Phase::stopped; });
            return;
        }
        s.phase = State::Phase::stopping;
        s.retry_failed_locked();
    }
    s.changed.notify_all();
    for (std::thread& thread : s.threads) {
        thread.join();
    }
    std::lock_guard held(s.lock);
    s.phase = State::Phase::stopped;
    s.changed.notify_all();
}

bool FileSaver::State::inline_locked() const {
    if (!started || phase == Phase::stopped) {
        return true;
    }
    // While stopping, a writer still in its loop takes whatever is put in line before it ends.
    return live_writers == 0 && !own_thread();
}

bool FileSaver::on_own_thread() const {
    return state_->own_thread();
}

std::shared_ptr<Job> FileSaver::State::new_job_locked(Kind kind, std::filesystem::path path) {
    auto job = std::make_shared<Job>();
    job->kind = kind;
    job->path = std::move(path);
    job->number = ++asked;
    return job;
}

void FileSaver::State::put_in_line_locked(const std::shared_ptr<Job>& job) {
    unfinished.insert(job->number);
    if (job->kind != Kind::step) {
        line_bytes += size_of(job->bytes);
        latest[job->path] = job->number;
        waiting[job->path] = job;
    }
    line.push_back(job);
    changed.notify_all();
}

void FileSaver::State::replace_locked(const std::filesystem::path& path, Job& by) {
    if (path == by.path) {
        return;
    }
    auto found = waiting.find(path);
    if (found != waiting.end() && found->second->kind == Kind::save) {
        std::shared_ptr<Job> needless = found->second;
        waiting.erase(found);
        line.remove(needless);
        unfinished.erase(needless->number);
        line_bytes -= size_of(needless->bytes);
        by.dones.insert(by.dones.end(), std::make_move_iterator(needless->dones.begin()),
                        std::make_move_iterator(needless->dones.end()));
        by.first.insert(by.first.end(), needless->first.begin(), needless->first.end());
        for (const auto& other : line) {
            std::replace(other->first.begin(), other->first.end(), needless->number, by.number);
        }
        if (auto newest = latest.find(path);
            newest != latest.end() && newest->second == needless->number) {
            latest.erase(newest);
        }
        pending.erase(path);
        changed.notify_all();
        return;
    }
    // One the disk refused is not tried again.
    if (auto refused = pending.find(path); refused != pending.end() && refused->second.failed) {
        pending.erase(refused);
    }
}

void FileSaver::save(std::filesystem::path path, std::string bytes, Done done, Room room,
                     const SaveOrder& order) {
    auto content = std::make_shared<const std::string>(std::move(bytes));
    State& s = *state_;
    std::unique_lock held(s.lock);
    for (;;) {
        if (s.inline_locked()) {
            held.unlock();
            Result<void> saved = s.save(path, *content);
            if (done) {
                done(saved);
            }
            return;
        }
        // The files that must be on disk first: their newest jobs, asked for before this one.
        std::vector<uint64_t> before;
        for (const std::filesystem::path& file : order.first) {
            if (auto found = s.latest.find(file); found != s.latest.end()) {
                before.push_back(found->second);
            }
        }
        if (auto found = s.waiting.find(path); found != s.waiting.end()) {
            Job& job = *found->second;
            s.line_bytes = s.line_bytes - size_of(job.bytes) + content->size();
            job.kind = Kind::save;
            job.bytes = content;
            job.dones.push_back(std::move(done));
            job.first.insert(job.first.end(), before.begin(), before.end());
            s.pending[path] = {std::move(content), job.number, false};
            for (const std::filesystem::path& needless : order.replaces) {
                s.replace_locked(needless, job);
            }
            return;
        }
        // A writer (a `done` that saves again) never waits for room it alone makes.
        if (room == Room::never_wait || s.own_thread() || !s.full_locked(content->size())) {
            auto job = s.new_job_locked(Kind::save, path);
            job->bytes = content;
            job->dones.push_back(std::move(done));
            job->first = std::move(before);
            s.pending[path] = {std::move(content), job->number, false};
            for (const std::filesystem::path& needless : order.replaces) {
                s.replace_locked(needless, *job);
            }
            s.put_in_line_locked(job);
            return;
        }
        ++s.room_waiters;
        ++s.room_waits;
        s.changed.wait(held);
        --s.room_waiters;
        s.changed.notify_all(); // a writer may end once no one waits for room
    }
}

void FileSaver::remove(std::filesystem::path path, Done done) {
    State& s = *state_;
    std::unique_lock held(s.lock);
    if (s.inline_locked()) {
        held.unlock();
        Result<void> removed = s.remove(path);
        if (done) {
            done(removed);
        }
        return;
    }
    // A removal goes after everything asked for before it (a newer file that tells what this
    // one told must be on disk first); a save of the same file still in line is not made.
    auto job = s.new_job_locked(Kind::remove, path);
    job->barrier = true;
    job->dones.push_back(std::move(done));
    if (auto found = s.waiting.find(path); found != s.waiting.end()) {
        std::shared_ptr<Job> earlier = found->second;
        s.line_bytes -= size_of(earlier->bytes);
        job->dones.insert(job->dones.begin(), std::make_move_iterator(earlier->dones.begin()),
                          std::make_move_iterator(earlier->dones.end()));
        s.waiting.erase(found);
        s.line.remove(earlier);
        s.unfinished.erase(earlier->number);
        // What waited for the dropped save waits for the removal that took its place.
        for (const auto& other : s.line) {
            std::replace(other->first.begin(), other->first.end(), earlier->number, job->number);
        }
    }
    s.pending[path] = {nullptr, job->number, false};
    s.put_in_line_locked(job);
}

void FileSaver::then(std::function<void()> step) {
    State& s = *state_;
    std::unique_lock held(s.lock);
    if (s.inline_locked() || (s.unfinished.empty() && !s.own_thread())) {
        held.unlock();
        step();
        return;
    }
    // Steps asked for one after another share one place in line: they hold no more places than
    // the saves between them.
    if (!s.line.empty() && s.line.back()->kind == Kind::step && s.line.back()->barrier) {
        s.line.back()->steps.push_back(std::move(step));
        return;
    }
    auto job = s.new_job_locked(Kind::step, {});
    job->barrier = true;
    job->steps.push_back(std::move(step));
    s.put_in_line_locked(job);
}

void FileSaver::after(const std::filesystem::path& path, std::function<void()> step) {
    State& s = *state_;
    std::unique_lock held(s.lock);
    auto found = s.latest.find(path);
    if (s.inline_locked() || found == s.latest.end()) {
        held.unlock();
        step();
        return;
    }
    const uint64_t file_job = found->second;
    if (!s.line.empty()) {
        Job& last = *s.line.back();
        if (last.kind == Kind::step && !last.barrier && last.first.size() == 1 &&
            last.first.front() == file_job) {
            last.steps.push_back(std::move(step));
            return;
        }
    }
    auto job = s.new_job_locked(Kind::step, {});
    job->first.push_back(file_job);
    job->steps.push_back(std::move(step));
    s.put_in_line_locked(job);
}

Result<void> FileSaver::write_now(const std::filesystem::path& path, std::string_view bytes) {
    State& s = *state_;
    const auto me = std::this_thread::get_id();
    std::unique_lock held(s.lock);
    // One write of a file at a time: two would share its temporary file.
    ++s.file_waiters;
    s.changed.wait(held, [&] {
        auto found = s.busy.find(path);
        return found == s.busy.end() || found->second == me;
    });
    --s.file_waiters;
    const bool mine = s.busy.emplace(path, me).second;
    held.unlock();
    Result<void> saved = s.save(path, bytes);
    held.lock();
    if (mine) {
        s.busy.erase(path);
        s.changed.notify_all();
    }
    return saved;
}

std::optional<std::shared_ptr<const std::string>>
FileSaver::pending(const std::filesystem::path& path) const {
    std::lock_guard held(state_->lock);
    auto found = state_->pending.find(path);
    if (found == state_->pending.end()) {
        return std::nullopt;
    }
    return found->second.bytes;
}

void FileSaver::retry_failed() {
    std::lock_guard held(state_->lock);
    if (!state_->inline_locked()) {
        state_->retry_failed_locked();
    }
}

std::size_t FileSaver::waiting_callers() const {
    std::lock_guard held(state_->lock);
    return state_->room_waiters + state_->file_waiters;
}

std::size_t FileSaver::times_waited_for_room() const {
    std::lock_guard held(state_->lock);
    return state_->room_waits;
}

std::size_t FileSaver::failed_count() const {
    std::lock_guard held(state_->lock);
    return std::count_if(state_->pending.begin(), state_->pending.end(),
                         [](const auto& file) { return file.second.failed; });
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
    if (s.inline_locked() || s.own_thread()) {
        return;
    }
    const uint64_t target = s.asked;
    s.changed.wait(held, [&] { return s.unfinished.empty() || *s.unfinished.begin() > target; });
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

} // namespace zilk::platform
