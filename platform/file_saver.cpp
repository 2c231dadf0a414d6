#include "platform/file_saver.hpp"

#include "base/files.hpp"
#include "base/threads.hpp"
#include "platform/file_save.hpp"
#include "platform/log.hpp"
#include "platform/thread_name.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zilk::platform {

namespace {

namespace fs = std::filesystem;

struct File;

struct Caller {
    FileSaver::Done done;
    bool every = false; // told every outcome until the bytes are on disk
};

// What was asked of a file and is not on disk yet. Saves asked one after another while none of
// them has begun are one request: the newest bytes, told to all of their callers.
struct Request {
    // The newest save it carries: the file's line has it on disk once it is written.
    uint64_t number = 0;
    std::shared_ptr<const std::string> bytes; // null: the file is taken away
    std::vector<Caller> callers;
    std::vector<std::function<void()>> steps; // `after`: once it is on disk
    // The oldest save it carries (its own, those it took over): while it is to be written or
    // told, `unfinished` holds this number, and `wait_idle` waits for it. One number however
    // often the file is saved.
    uint64_t oldest = 0;
    // The files that must be on disk first, up to which of their saves; only those not yet there,
    // and one for each file, however often the saves it carries named it.
    struct Need {
        File* file;
        uint64_t number;
    };
    std::vector<Need> needs;
};

// A request of another file that needs this one on disk, up to the number of its need.
struct Waiter {
    File* file;
    Request* request;
};

struct File {
    fs::path path;
    // What was asked and is not on disk, oldest first. While a write runs, it carries the first
    // `taken`.
    std::deque<std::shared_ptr<Request>> line;
    size_t taken = 0;
    bool running = false;     // a write of it is under way, or its callers are being told
    bool telling = false;     // of them, its callers are being told
    bool writing_now = false; // write_now writes it
    std::thread::id writer;   // the thread that writes it
    bool refused = false;     // the disk refused its line (or what it needs): waits for a retry
    std::string refusal;      // and the disk's own error, which what needs it is refused with
    // A retry came while it was running: if that write is refused, it is tried again at once.
    bool retry = false;
    bool queued = false;  // in the line of files that may be written
    uint64_t on_disk = 0; // the newest save of it on disk
    std::vector<Waiter> waiters;
};

Result<void> remove_file(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return fail(ec.message());
    }
    return {};
}

// Steps that wait for two writes: they run once, when the second has put its bytes on disk.
class JointSteps {
public:
    explicit JointSteps(std::vector<std::function<void()>> steps) : steps_(std::move(steps)) {}
    void one_on_disk() {
        if (left_.fetch_sub(1) == 1) {
            for (const auto& step : steps_) {
                step();
            }
        }
    }

private:
    std::vector<std::function<void()>> steps_;
    std::atomic<int> left_{2};
};

// What one write does: the bytes of a file's line (null: take it away), or the refusal of what
// waits for a file the disk refused.
struct Work {
    File* file = nullptr;
    std::shared_ptr<const std::string> bytes;
    std::optional<std::string> refusal;
};

} // namespace

struct FileSaver::State {
    SaveFunction save;
    RemoveFunction remove;
    Limits limits;

    mutable std::mutex lock;
    // Callers wait on it (for room, for a file's write, for the line to be written).
    std::condition_variable changed;
    // Writers with nothing to write wait on it while another writes (whose write may let more
    // go), one woken for each file that may be written; they end once none writes.
    std::condition_variable work;
    size_t resting = 0;
    std::unordered_map<fs::path::string_type, std::unique_ptr<File>> files;
    // Files whose line may be written (or refused), in the order they became so.
    std::deque<File*> ready;
    // The saves asked for and not yet written or refused, by number.
    std::set<uint64_t> unfinished;
    uint64_t asked = 0;
    // The places and bytes of the requests that wait to be written.
    size_t places = 0;
    size_t place_bytes = 0;
    size_t refused_files = 0;

    enum class Phase { running, stopping, stopped };
    Phase phase = Phase::running;
    // When callers write the line, the one that writes it now: one at a time, so that what the
    // callbacks it tells ask for is written by it once it has told them, and no other thread
    // tells its callers while they run. Whether it waits for a write of another thread's.
    std::thread::id driver;
    bool driver_waits = false;
    size_t live = 0;    // writers in their loop
    size_t working = 0; // of them, those writing a file
    bool cannot_start = false;
    std::map<std::thread::id, std::thread> threads;
    std::vector<std::thread::id> ended;
    size_t room_waiters = 0;
    size_t now_waiters = 0;
    size_t idle_waiters = 0;
    size_t room_waits = 0;

    File* find_locked(const fs::path& path) const {
        auto found = files.find(path.native());
        return found == files.end() ? nullptr : found->second.get();
    }
    File& file_locked(const fs::path& path) {
        auto& slot = files[path.native()];
        if (!slot) {
            slot = std::make_unique<File>();
            slot->path = path;
        }
        return *slot;
    }
    void forget_if_idle_locked(File& file) {
        if (file.line.empty() && !file.running && !file.writing_now && !file.queued &&
            file.waiters.empty()) {
            files.erase(file.path.native());
        }
    }

    // Keeps the count of places up to date across a change of the file's line.
    template <class Change> void changing(File& file, Change change) {
        auto [before, before_bytes] = places_of(file);
        change();
        auto [after, after_bytes] = places_of(file);
        places = places - before + after;
        place_bytes = place_bytes - before_bytes + after_bytes;
        if (after < before) {
            changed.notify_all(); // room
        }
    }
    static std::pair<size_t, size_t> places_of(const File& file) {
        if (file.refused) {
            return {0, 0};
        }
        const size_t from = file.running ? file.taken : 0;
        size_t bytes = 0;
        for (size_t i = from; i < file.line.size(); ++i) {
            bytes += file.line[i]->bytes ? file.line[i]->bytes->size() : 0;
        }
        return {file.line.size() - from, bytes};
    }
    // Whether every save asked up to `number` has been written or refused, and its callers told.
    bool idle_locked(uint64_t number) const {
        return unfinished.empty() || *unfinished.begin() > number;
    }
    bool full_locked(size_t more) const {
        return places > 0 && (places >= limits.files || place_bytes + more > limits.bytes);
    }

    // Whoever asks writes: the saver has stopped, or has no writer and cannot make one.
    bool drives_locked() const { return phase == Phase::stopped || (live == 0 && cannot_start); }
    bool own_thread() const;
    // Whether this thread is one of the writers, or tells a write's callers and steps: a wait
    // there for the saver could come back to itself.
    bool in_callback() const;
    class Telling;
    // Notes that a callback or step this thread tells asked for work up to `number`.
    void told_asked_locked(uint64_t number);

    void settle_locked(File& file);
    std::optional<std::string> refused_need(const Request& request) const;
    void staff_locked();
    std::optional<Work> take_locked();
    // Returns the newest work that the callbacks and steps it told asked for (0: none).
    uint64_t write(std::unique_lock<std::mutex>& held, const Work& work);
    void tried_again_locked(File& file);
    void retry_failed_locked();
    void release_locked(File& file);
    void add_need_locked(File& file, Request& request, const Request::Need& need);
    void drop_needs_locked(Request& request);
    void take_over_locked(const fs::path& path, File& by, Request& into);
    uint64_t ask_locked(const fs::path& path, std::shared_ptr<const std::string> bytes, Done done,
                        const SaveOrder& order);
    // Writes on the caller's thread whatever may be written, and then, until `enough`, waits for
    // other threads' writes when `wait`, counted in `waiters` while it waits.
    template <class Enough>
    void drive_locked(std::unique_lock<std::mutex>& held, Enough enough, bool wait,
                      size_t* waiters = nullptr);
    void run_writer();
};

namespace {
// The saver whose writer this thread is, if it is one.
thread_local const FileSaver::State* writer_of = nullptr;

// The savers whose callers and steps this thread tells: a chain through the stack, innermost
// first. A thread-local needs no destructor this way: under mingw-w64 one (a vector's, say) could
// run at a thread's end after its storage was freed, and free what another thread had put there.
struct TellingFrame {
    const FileSaver::State* state;
    TellingFrame* outer;
    uint64_t asked = 0; // the newest work its callbacks and steps asked for
};
thread_local TellingFrame* telling_for = nullptr;
} // namespace

// While a thread tells the callers and steps of a write.
class FileSaver::State::Telling {
public:
    explicit Telling(const State* state) : frame_{state, telling_for} { telling_for = &frame_; }
    ~Telling() { telling_for = frame_.outer; }
    Telling(const Telling&) = delete;
    Telling& operator=(const Telling&) = delete;
    uint64_t asked() const { return frame_.asked; }

private:
    TellingFrame frame_;
};

bool FileSaver::State::own_thread() const {
    return writer_of == this;
}

void FileSaver::State::told_asked_locked(uint64_t number) {
    for (TellingFrame* frame = telling_for; frame; frame = frame->outer) {
        if (frame->state == this) {
            frame->asked = std::max(frame->asked, number);
            return;
        }
    }
}

bool FileSaver::State::in_callback() const {
    if (own_thread()) {
        return true;
    }
    for (const TellingFrame* frame = telling_for; frame; frame = frame->outer) {
        if (frame->state == this) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> FileSaver::State::refused_need(const Request& request) const {
    for (const Request::Need& need : request.needs) {
        if (need.file->refused) {
            // The disk's own error: whoever hears of the refusal learns why, whichever file it
            // struck.
            return need.file->refusal.empty()
                       ? path_to_utf8(need.file->path.filename()) + " was not saved"
                       : need.file->refusal;
        }
    }
    return std::nullopt;
}

// Puts the file in the writers' line when its first request may be written, or must be refused.
void FileSaver::State::settle_locked(File& file) {
    if (file.queued || file.running || file.writing_now || file.refused || file.line.empty()) {
        return;
    }
    const Request& head = *file.line.front();
    if (head.needs.empty() || refused_need(head)) {
        file.queued = true;
        ready.push_back(&file);
        if (resting > 0) {
            work.notify_one();
        }
        if (driver_waits) {
            changed.notify_all();
        }
    }
}

void FileSaver::State::staff_locked() {
    if (phase == Phase::stopped) {
        return;
    }
    for (std::thread::id id : ended) {
        if (auto thread = threads.find(id); thread != threads.end()) {
            thread->second.join(); // it has let go of the lock and is ending
            threads.erase(thread);
        }
    }
    ended.clear();
    const size_t most = std::max<size_t>(1, limits.writers);
    while (ready.size() > live - working && live < most) {
        auto made = start_thread([this] { run_writer(); });
        if (!made) {
            if (!cannot_start) {
                platform::write_log_line("files: cannot start a thread that saves files: " +
                                         platform::log_text(made.error()));
            }
            cannot_start = true;
            return;
        }
        cannot_start = false;
        const std::thread::id id = made->get_id();
        threads.emplace(id, std::move(*made));
        ++live;
    }
}

std::optional<Work> FileSaver::State::take_locked() {
    while (!ready.empty()) {
        File& file = *ready.front();
        ready.pop_front();
        file.queued = false;
        if (file.running || file.writing_now || file.refused || file.line.empty()) {
            forget_if_idle_locked(file);
            continue;
        }
        size_t met = 0;
        while (met < file.line.size() && file.line[met]->needs.empty()) {
            ++met;
        }
        Work work{&file, nullptr, std::nullopt};
        if (met == 0) {
            work.refusal = refused_need(*file.line.front());
            if (!work.refusal) {
                continue; // it waits for what it needs; that file's write settles it again
            }
            met = file.line.size();
        } else {
            work.bytes = file.line[met - 1]->bytes;
        }
        changing(file, [&] {
            file.running = true;
            file.taken = met;
        });
        file.writer = std::this_thread::get_id();
        return work;
    }
    return std::nullopt;
}

// Gives the requests that waited for this file what it now has on disk.
void FileSaver::State::release_locked(File& file) {
    std::vector<Waiter> waiters = std::move(file.waiters);
    file.waiters.clear();
    for (const Waiter& waiter : waiters) {
        auto& needs = waiter.request->needs;
        auto need = std::find_if(needs.begin(), needs.end(),
                                 [&](const Request::Need& one) { return one.file == &file; });
        if (need != needs.end() && need->number > file.on_disk) {
            file.waiters.push_back(waiter);
            continue;
        }
        if (need != needs.end()) {
            needs.erase(need);
        }
        File& needer = *waiter.file;
        // Refused for want of this file alone: tried again now that it is there, also when its
        // refusal is still being told.
        if (waiter.request == needer.line.front().get() && waiter.request->needs.empty()) {
            if (needer.refused) {
                tried_again_locked(needer);
            } else if (needer.running) {
                needer.retry = true;
            }
        }
        settle_locked(needer);
    }
}

// One need of each file, up to the newest save named: saves that name a held file again and
// again keep no more, and no later save walks them all.
void FileSaver::State::add_need_locked(File& file, Request& request, const Request::Need& need) {
    auto had = std::find_if(request.needs.begin(), request.needs.end(),
                            [&](const Request::Need& one) { return one.file == need.file; });
    if (had != request.needs.end()) {
        had->number = std::max(had->number, need.number);
        return;
    }
    request.needs.push_back(need);
    need.file->waiters.push_back({&file, &request});
}

// A needed file keeps its line while anything needs it, so it is never forgotten here.
void FileSaver::State::drop_needs_locked(Request& request) {
    for (const Request::Need& need : request.needs) {
        std::erase_if(need.file->waiters,
                      [&](const Waiter& waiter) { return waiter.request == &request; });
    }
    request.needs.clear();
}

uint64_t FileSaver::State::write(std::unique_lock<std::mutex>& held, const Work& work) {
    File& file = *work.file;
    held.unlock();
    Result<void> outcome = work.refusal ? Result<void>(fail(*work.refusal))
                           : work.bytes ? save(file.path, *work.bytes)
                                        : remove(file.path);
    held.lock();

    // The requests the write carried: none of them needs another file first.
    const size_t tried = file.taken;
    // Newer bytes that a write could carry beyond these are tried at once. Else a refusal stands
    // for the whole line, which waits behind it for a retry.
    const bool newer_waiting =
        file.line.size() > file.taken && file.line[file.taken]->needs.empty();
    const size_t ended = outcome || newer_waiting ? file.taken : file.line.size();
    // Who is told, outside the lock; the file stays running until they have been, so that its
    // outcomes are told in order.
    std::vector<std::shared_ptr<Request>> carried(file.line.begin(), file.line.begin() + ended);
    std::vector<Caller> callers;
    std::vector<std::function<void()>> steps;
    for (const auto& request : carried) {
        if (outcome) {
            std::move(request->callers.begin(), request->callers.end(),
                      std::back_inserter(callers));
            std::move(request->steps.begin(), request->steps.end(), std::back_inserter(steps));
        } else {
            // A refused request stays in line: those who hear every outcome stay with it, and
            // so do its steps, which wait for the write that succeeds.
            for (Caller& caller : request->callers) {
                callers.push_back(caller.every ? caller : std::move(caller));
            }
            std::erase_if(request->callers, [](const Caller& caller) { return !caller.every; });
        }
    }
    if (outcome) {
        changing(file, [&] {
            file.line.erase(file.line.begin(), file.line.begin() + file.taken);
            file.taken = 0;
        });
        file.on_disk = std::max(file.on_disk, carried.back()->number);
    } else {
        // Those told take no more callers: a save asked meanwhile comes after them.
        changing(file, [&] { file.taken = ended; });
    }
    file.telling = true;
    held.unlock();
    uint64_t asked = 0;
    {
        const Telling telling(this);
        for (const Caller& caller : callers) {
            if (caller.done) {
                caller.done(outcome);
            }
        }
        for (const auto& step : steps) {
            step();
        }
        asked = telling.asked();
    }
    held.lock();

    for (const auto& request : carried) {
        unfinished.erase(request->oldest);
    }
    changing(file, [&] {
        file.running = false;
        file.telling = false;
        file.taken = 0;
        const bool all_refused = file.line.size() == ended;
        // The requests the disk refused, or that wait for a file it refused, are one from now on,
        // however often they are refused while newer saves come; unless that could make what
        // waits for this file wait for the later ones' needs, as a save that has not begun would.
        if (!outcome && tried > 1 && (!work.refusal || file.waiters.empty())) {
            Request& last = *file.line[tried - 1];
            std::vector<Caller> callers;
            std::vector<std::function<void()>> steps;
            for (size_t i = 0; i < tried; ++i) {
                Request& one = *file.line[i];
                std::move(one.callers.begin(), one.callers.end(), std::back_inserter(callers));
                std::move(one.steps.begin(), one.steps.end(), std::back_inserter(steps));
                last.oldest = std::min(last.oldest, one.oldest);
                if (&one != &last) {
                    const std::vector<Request::Need> needs = one.needs;
                    drop_needs_locked(one);
                    for (const Request::Need& need : needs) {
                        add_need_locked(file, last, need);
                    }
                }
            }
            last.callers = std::move(callers);
            last.steps = std::move(steps);
            file.line.erase(file.line.begin(),
                            file.line.begin() + static_cast<std::ptrdiff_t>(tried - 1));
        }
        // A refusal with nothing newer to try waits for a retry; a save asked while its callers
        // were told tries the file again.
        if (!outcome && !newer_waiting && all_refused) {
            file.refused = true;
            file.refusal = outcome.error();
            ++refused_files;
        }
    });
    file.writer = {};
    // A retry asked while the refusal was under way or told is not lost.
    if (file.refused && std::exchange(file.retry, false)) {
        tried_again_locked(file);
    }
    file.retry = false;
    if (outcome) {
        release_locked(file);
    } else if (file.refused) {
        // What needs this file is refused in its turn.
        for (const Waiter& waiter : file.waiters) {
            settle_locked(*waiter.file);
        }
    }
    settle_locked(file);
    forget_if_idle_locked(file);
    changed.notify_all();
    return asked;
}

void FileSaver::State::run_writer() {
    writer_of = this;
    (void)platform::set_current_thread_name(limits.name);
    std::unique_lock held(lock);
    for (;;) {
        if (std::optional<Work> next = take_locked()) {
            ++working;
            write(held, *next);
            --working;
            staff_locked(); // for what its write let go
            continue;
        }
        if (working == 0) {
            break;
        }
        // Another writes: what needs its file comes soon, with no thread to make for it.
        ++resting;
        work.wait(held);
        --resting;
    }
    --live;
    ended.push_back(std::this_thread::get_id());
    // Those resting end too, once no one writes.
    work.notify_all();
    changed.notify_all();
}

template <class Enough>
void FileSaver::State::drive_locked(std::unique_lock<std::mutex>& held, Enough enough, bool wait,
                                    size_t* waiters) {
    const std::thread::id me = std::this_thread::get_id();
    // The newest work that the callers and steps this thread told asked for: it is written here,
    // once they have been told, before another thread may write the line.
    uint64_t told_asked = 0;
    for (;;) {
        if (driver == std::thread::id{} || driver == me) {
            if (std::optional<Work> work = take_locked()) {
                driver = me;
                told_asked = std::max(told_asked, write(held, *work));
                staff_locked();
                continue;
            }
            if (driver == me && (idle_locked(told_asked) || !drives_locked())) {
                driver = {};
                changed.notify_all(); // another thread may write what comes next
            }
        }
        if (driver != me && (enough() || !wait || !drives_locked())) {
            return;
        }
        if (waiters) {
            ++*waiters;
        }
        // Another thread writes what is needed: a `write_now`, or the one that writes the line.
        const bool mine = driver == me;
        driver_waits = driver_waits || mine;
        changed.wait(held);
        if (mine) {
            driver_waits = false;
        }
        if (waiters) {
            --*waiters;
        }
    }
}

void FileSaver::State::tried_again_locked(File& file) {
    changing(file, [&] {
        file.refused = false;
        --refused_files;
    });
    for (const auto& request : file.line) {
        unfinished.insert(request->oldest);
    }
}

void FileSaver::State::retry_failed_locked() {
    std::vector<File*> again;
    for (auto& [key, file] : files) {
        if (file->refused) {
            tried_again_locked(*file);
            told_asked_locked(file->line.back()->number);
            again.push_back(file.get());
        } else if (file->running) {
            file->retry = true; // a refusal of the write under way is tried again
        }
    }
    for (File* file : again) {
        settle_locked(*file);
    }
    staff_locked();
}

void FileSaver::State::take_over_locked(const fs::path& path, File& by, Request& into) {
    File* other = find_locked(path);
    // A file that another save needs first is written: what needs it waits for its own write.
    if (!other || other == &by || !other->waiters.empty()) {
        return;
    }
    const size_t from = other->running ? other->taken : 0;
    if (from == other->line.size()) {
        return;
    }
    std::vector<std::function<void()>> steps;
    changing(*other, [&] {
        const bool in_line = unfinished.erase(into.oldest) > 0;
        for (size_t i = from; i < other->line.size(); ++i) {
            Request& needless = *other->line[i];
            drop_needs_locked(needless);
            std::move(needless.callers.begin(), needless.callers.end(),
                      std::back_inserter(into.callers));
            std::move(needless.steps.begin(), needless.steps.end(), std::back_inserter(steps));
            unfinished.erase(needless.oldest);
            into.oldest = std::min(into.oldest, needless.oldest);
        }
        if (in_line) {
            unfinished.insert(into.oldest);
        }
        other->line.erase(other->line.begin() + static_cast<std::ptrdiff_t>(from),
                          other->line.end());
        if (other->refused && other->line.empty()) {
            other->refused = false;
            --refused_files;
        }
    });
    if (from > 0 && !steps.empty()) {
        // The steps asked after the write under way wait for it too, as they did, and for this
        // save: they run once both are on disk, on the thread of whichever ends last.
        auto joint = std::make_shared<JointSteps>(std::move(steps));
        other->line[from - 1]->steps.push_back([joint] { joint->one_on_disk(); });
        into.steps.push_back([joint] { joint->one_on_disk(); });
    } else {
        std::move(steps.begin(), steps.end(), std::back_inserter(into.steps));
    }
    forget_if_idle_locked(*other);
}

uint64_t FileSaver::State::ask_locked(const fs::path& path,
                                      std::shared_ptr<const std::string> bytes, Done done,
                                      const SaveOrder& order) {
    File& file = file_locked(path);
    const uint64_t number = ++asked;
    // What must be on disk first: each file's newest save, asked before this one.
    std::vector<Request::Need> needs;
    for (const fs::path& first : order.first) {
        File* other = find_locked(first);
        if (!other || other == &file || other->line.empty() ||
            std::any_of(needs.begin(), needs.end(),
                        [&](const Request::Need& need) { return need.file == other; })) {
            continue;
        }
        needs.push_back({other, other->line.back()->number});
    }
    // A request that has not begun takes the newer bytes, unless what it takes on could make
    // something that waits for this file wait for later work.
    Request* into = nullptr;
    if (file.line.size() > (file.running ? file.taken : 0) &&
        (needs.empty() || file.waiters.empty())) {
        into = file.line.back().get();
    }
    changing(file, [&] {
        if (!into) {
            file.line.push_back(std::make_shared<Request>());
            into = file.line.back().get();
            into->oldest = number;
        }
        into->number = number;
        into->bytes = std::move(bytes);
        if (done) {
            into->callers.push_back({std::move(done), order.every_outcome});
        }
        for (const Request::Need& need : needs) {
            add_need_locked(file, *into, need);
        }
    });
    unfinished.insert(into->oldest);
    told_asked_locked(number);
    if (file.refused) {
        tried_again_locked(file); // a new save tries the file again
    }
    for (const fs::path& needless : order.replaces) {
        take_over_locked(needless, file, *into);
    }
    settle_locked(file);
    staff_locked();
    return number;
}

FileSaver::FileSaver() : FileSaver(platform::save_file_atomic) {}

FileSaver::FileSaver(SaveFunction save, RemoveFunction remove, Limits limits)
    : state_(std::make_shared<State>()) {
    state_->save = std::move(save);
    state_->remove = remove ? std::move(remove) : RemoveFunction(remove_file);
    state_->limits = limits;
}

FileSaver::~FileSaver() {
    stop();
}

void FileSaver::stop() {
    State& s = *state_;
    std::map<std::thread::id, std::thread> threads;
    {
        std::unique_lock held(s.lock);
        if (s.phase == State::Phase::stopped) {
            return;
        }
        if (s.in_callback()) {
            // It would wait for the write it is told of, or for its own thread to end.
            held.unlock();
            platform::write_log_line(
                "files: a stop asked from a saver's own callback is not made: it would wait for "
                "itself");
            return;
        }
        if (s.phase != State::Phase::running) {
            // Another stop writes the line: this one returns once it is written.
            ++s.idle_waiters;
            s.changed.wait(held, [&] { return s.phase == State::Phase::stopped; });
            --s.idle_waiters;
            return;
        }
        s.phase = State::Phase::stopping;
        s.retry_failed_locked();
        for (;;) {
            if (s.live == 0) {
                // No writer left (or none could be made): this thread writes the rest.
                s.drive_locked(
                    held, [&] { return s.unfinished.empty(); }, false);
            }
            if (s.unfinished.empty() && s.live == 0) {
                break;
            }
            ++s.idle_waiters;
            s.changed.wait(held);
            --s.idle_waiters;
        }
        threads = std::move(s.threads);
        s.threads.clear();
        s.ended.clear();
        s.phase = State::Phase::stopped;
    }
    for (auto& [id, thread] : threads) {
        thread.join();
    }
    s.changed.notify_all();
}

bool FileSaver::on_own_thread() const {
    return state_->own_thread();
}

bool FileSaver::in_callback() const {
    return state_->in_callback();
}

void FileSaver::save(std::filesystem::path path, std::string bytes, Done done, Room room,
                     const SaveOrder& order) {
    auto content = std::make_shared<const std::string>(std::move(bytes));
    State& s = *state_;
    std::unique_lock held(s.lock);
    const bool in_callback = s.in_callback();
    if (room == Room::wait && !in_callback) {
        // A file already waiting in line takes the new bytes in its place.
        auto has_place = [&] {
            const File* file = s.find_locked(path);
            return file && !file->refused && file->line.size() > (file->running ? file->taken : 0);
        };
        if (!s.drives_locked() && s.full_locked(content->size()) && !has_place()) {
            ++s.room_waiters;
            ++s.room_waits;
            s.changed.wait(held, [&] {
                return s.drives_locked() || !s.full_locked(content->size()) || has_place();
            });
            --s.room_waiters;
        }
    }
    const uint64_t number = s.ask_locked(path, std::move(content), std::move(done), order);
    // From a callback, the thread that tells it writes the save once it has told it.
    if (s.drives_locked() && !in_callback) {
        s.drive_locked(
            held, [&] { return s.idle_locked(number); }, true);
    }
}

void FileSaver::remove(std::filesystem::path path, Done done, const SaveOrder& order) {
    State& s = *state_;
    std::unique_lock held(s.lock);
    const uint64_t number =
        s.ask_locked(path, nullptr, std::move(done),
                     {.first = order.first, .replaces = {}, .every_outcome = order.every_outcome});
    if (s.drives_locked() && !s.in_callback()) {
        s.drive_locked(
            held, [&] { return s.idle_locked(number); }, true);
    }
}

void FileSaver::after(const std::filesystem::path& path, std::function<void()> step) {
    State& s = *state_;
    std::unique_lock held(s.lock);
    File* file = s.find_locked(path);
    if (!file || file->line.empty()) {
        held.unlock();
        step();
        return;
    }
    file->line.back()->steps.push_back(std::move(step));
    s.told_asked_locked(file->line.back()->number);
}

Result<void> FileSaver::write_now(const std::filesystem::path& path, std::string_view bytes) {
    State& s = *state_;
    const auto me = std::this_thread::get_id();
    std::unique_lock held(s.lock);
    const bool in_callback = s.in_callback();
    // One write of a file at a time: two would share its temporary file. From a callback, the
    // wait ends where the other thread's would reach the saver, at its callers.
    auto told_elsewhere = [&] {
        const File* file = s.find_locked(path);
        return in_callback && file && file->telling && file->writer != me;
    };
    ++s.now_waiters;
    s.changed.wait(held, [&] {
        const File* file = s.find_locked(path);
        return !file || (!file->running && !file->writing_now) || file->writer == me ||
               told_elsewhere();
    });
    --s.now_waiters;
    if (told_elsewhere()) {
        return fail(path_to_utf8(path.filename()) +
                    " was not written: another thread tells the callers of its write, and a "
                    "saver's callback that waited for them could wait for itself");
    }
    File& file = s.file_locked(path);
    const bool mine = file.writer != me;
    if (mine) {
        file.writing_now = true;
        file.writer = me;
    }
    held.unlock();
    Result<void> saved = s.save(path, bytes);
    held.lock();
    if (mine) {
        file.writing_now = false;
        file.writer = {};
        s.settle_locked(file);
        s.forget_if_idle_locked(file);
        s.staff_locked();
        s.changed.notify_all();
    }
    return saved;
}

std::optional<std::shared_ptr<const std::string>>
FileSaver::pending(const std::filesystem::path& path) const {
    std::lock_guard held(state_->lock);
    const File* file = state_->find_locked(path);
    if (!file || file->line.empty()) {
        return std::nullopt;
    }
    return file->line.back()->bytes;
}

void FileSaver::retry_failed() {
    State& s = *state_;
    std::unique_lock held(s.lock);
    s.retry_failed_locked();
    if (s.drives_locked() && !s.in_callback()) {
        s.drive_locked(
            held, [] { return true; }, false);
    }
}

std::size_t FileSaver::waiting_callers() const {
    std::lock_guard held(state_->lock);
    return state_->room_waiters + state_->now_waiters + state_->idle_waiters;
}

std::size_t FileSaver::times_waited_for_room() const {
    std::lock_guard held(state_->lock);
    return state_->room_waits;
}

std::size_t FileSaver::writers() const {
    std::lock_guard held(state_->lock);
    return state_->live;
}

std::size_t FileSaver::failed_count() const {
    std::lock_guard held(state_->lock);
    return state_->refused_files;
}

std::size_t FileSaver::kept() const {
    std::lock_guard held(state_->lock);
    size_t kept = 0;
    for (const auto& [key, file] : state_->files) {
        kept += file->waiters.size();
        for (const auto& request : file->line) {
            kept += 1 + request->needs.size() + request->callers.size() + request->steps.size();
        }
    }
    return kept;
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
    if (s.in_callback()) {
        return; // the write it is told of would never end
    }
    const uint64_t target = s.asked;
    auto idle = [&] { return s.idle_locked(target); };
    for (;;) {
        if (s.drives_locked()) {
            // Writes what it may on this thread, and waits for other threads' writes of the rest.
            s.drive_locked(held, idle, true, &s.idle_waiters);
        }
        if (idle()) {
            return;
        }
        if (!s.drives_locked()) {
            ++s.idle_waiters;
            s.changed.wait(held, [&] { return idle() || s.drives_locked(); });
            --s.idle_waiters;
        }
    }
}

Result<void> save_and_wait(FileSaver* saver, const std::filesystem::path& path, std::string bytes) {
    if (!saver) {
        return platform::save_file_atomic(path, bytes);
    }
    if (saver->in_callback()) {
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
