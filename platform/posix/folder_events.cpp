#include "platform/folder_events.hpp"

#include "platform/thread_name.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace zilk::platform {

namespace {

constexpr uint32_t watched_changes = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                     IN_MOVE_SELF;
constexpr int max_depth = 32;

std::string limit_text() {
    return "the system's limit of folder watches is reached";
}

// Why a watch of the folder itself ends, or no longer watches the folder at its path (it
// follows the folder moved away); nothing when the event says neither.
std::optional<std::string> folder_end(uint32_t mask) {
    if (mask & IN_DELETE_SELF) {
        return "the folder was deleted";
    }
    if (mask & IN_MOVE_SELF) {
        return "the folder was moved away";
    }
    if (mask & IN_IGNORED) {
        return "the folder's watch ended";
    }
    return std::nullopt;
}

class InotifyEvents;

} // namespace

// One inotify instance holds the watches of every folder. The instance gives one watch per
// folder on disk, so folders watched by several handles (a folder and its subfolder, one
// folder with two sets of settings) share it: each watch keeps the handles it serves.
struct FolderEventThread::Shared {
    explicit Shared(ThreadMaker make) : make_thread(std::move(make)) {}
    ~Shared(); // ends the thread: no handle is left
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // Under the lock: the instance and the thread, made when first needed.
    Result<void> ready();
    // Under the lock: watches `folder` for `events`, and when recursive every folder below it.
    Result<void> add_tree(InotifyEvents& events, const std::filesystem::path& folder, int depth);
    // Under the lock: the handle no longer gets events, and its watches serve it no more.
    void release(InotifyEvents& events);
    // Takes a handle out; answers once its `on_event` is not running.
    void drop(InotifyEvents& events);

    void run();
    // Under the lock: the handles to tell of what `length` bytes of events say.
    std::vector<uint64_t> take_events(const char* buffer, ssize_t length);
    // Tells one handle, unless it was dropped meanwhile; the lock is not held during its call.
    void deliver(uint64_t id);
    void end_on(const std::string& why);

    std::mutex lock;
    std::condition_variable idle; // a call to a handle ended
    const ThreadMaker make_thread;
    std::thread thread;
    int fd = -1;
    int stop_read = -1;
    int stop_write = -1;
    // Set by the thread as it ends on an error; the next watch starts afresh.
    std::optional<std::string> broken;
    uint64_t next_id = 1;
    uint64_t calling = 0; // the handle whose `on_event` runs now
    std::unordered_map<uint64_t, InotifyEvents*> handles;
    std::unordered_map<int, std::vector<uint64_t>> served; // watch -> the handles it serves
};

namespace {

class InotifyEvents final : public FolderEvents {
public:
    InotifyEvents(std::shared_ptr<FolderEventThread::Shared> shared, uint64_t id, bool recursive,
                  std::function<void()> on_event, size_t watch_limit)
        : shared_(std::move(shared)), id_(id), recursive_(recursive),
          on_event_(std::move(on_event)), watch_limit_(watch_limit) {}

    ~InotifyEvents() override { shared_->drop(*this); }

    InotifyEvents(const InotifyEvents&) = delete;
    InotifyEvents& operator=(const InotifyEvents&) = delete;

    using FolderEvents::mark_lost;
    using FolderEvents::set_watched;

    const std::shared_ptr<FolderEventThread::Shared> shared_;
    const uint64_t id_;
    const bool recursive_;
    const std::function<void()> on_event_;
    const size_t watch_limit_;
    // Under the shared lock: this handle's watches and the folders they watch, and the watch
    // of the folder itself.
    std::unordered_map<int, std::filesystem::path> watches_;
    int root_ = -1;
};

void close_if_open(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

FolderEventThread::Shared::~Shared() {
    if (thread.joinable()) {
        char byte = 1;
        (void)!::write(stop_write, &byte, 1);
        thread.join();
    }
    close_if_open(fd);
    close_if_open(stop_read);
    close_if_open(stop_write);
}

Result<void> FolderEventThread::Shared::ready() {
    if (broken && thread.joinable()) {
        // The thread tells nothing more and takes the lock no more: it only ends.
        thread.join();
        close_if_open(fd);
        close_if_open(stop_read);
        close_if_open(stop_write);
        broken.reset();
    }
    if (fd < 0) {
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) {
            return fail(std::strerror(errno));
        }
    }
    if (stop_read < 0) {
        int pipe_ends[2];
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
            return fail(std::strerror(errno));
        }
        stop_read = pipe_ends[0];
        stop_write = pipe_ends[1];
    }
    if (!thread.joinable()) {
        auto made = make_thread([this] {
            // Only for debuggers and process tools: a thread without its name works the same.
            (void)set_current_thread_name("folder events");
            run();
        });
        if (!made) {
            return fail("cannot start the thread of change events: " + made.error());
        }
        thread = std::move(*made);
    }
    return {};
}

Result<void> FolderEventThread::Shared::add_tree(InotifyEvents& events,
                                                 const std::filesystem::path& folder, int depth) {
    if (events.watches_.size() >= events.watch_limit_) {
        return fail(limit_text());
    }
    int wd = ::inotify_add_watch(fd, folder.c_str(), watched_changes | IN_ONLYDIR);
    if (wd < 0) {
        int error = errno;
        if (error == ENOSPC) {
            return fail(limit_text());
        }
        return fail(std::strerror(error));
    }
    if (events.watches_.insert_or_assign(wd, folder).second) {
        served[wd].push_back(events.id_);
    }
    if (depth == 0) {
        events.root_ = wd;
    }
    if (!events.recursive_ || depth >= max_depth) {
        return {};
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code type_error;
        if (it->is_directory(type_error) && !it->is_symlink(type_error)) {
            if (auto added = add_tree(events, it->path(), depth + 1); !added) {
                if (added.error() == limit_text()) {
                    return added;
                }
                // A folder that vanished or cannot be read meanwhile is not fatal.
            }
        }
    }
    return {};
}

void FolderEventThread::Shared::release(InotifyEvents& events) {
    for (const auto& [wd, folder] : events.watches_) {
        auto found = served.find(wd);
        if (found == served.end()) {
            continue;
        }
        std::erase(found->second, events.id_);
        if (found->second.empty()) {
            // The system tells of the removal later (IN_IGNORED); nothing waits for it.
            (void)::inotify_rm_watch(fd, wd);
            served.erase(found);
        }
    }
    events.watches_.clear();
}

void FolderEventThread::Shared::drop(InotifyEvents& events) {
    std::unique_lock guard(lock);
    if (handles.erase(events.id_) == 0) {
        return; // never started
    }
    release(events);
    idle.wait(guard, [&] { return calling != events.id_; });
}

std::vector<uint64_t> FolderEventThread::Shared::take_events(const char* buffer, ssize_t length) {
    std::vector<uint64_t> told;
    bool overflow = false;
    for (ssize_t at = 0; at < length;) {
        auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
            overflow = true; // events of any folder were lost
            continue;
        }
        auto found = served.find(event->wd);
        if (found == served.end()) {
            continue; // a watch removed meanwhile
        }
        // A copy: watching a new subfolder adds to the table, and a loss takes from it.
        const std::vector<uint64_t> ids = found->second;
        const std::optional<std::string> ended = folder_end(event->mask);
        for (uint64_t id : ids) {
            InotifyEvents& events = *handles.at(id);
            if (std::find(told.begin(), told.end(), id) == told.end()) {
                told.push_back(id);
            }
            if (ended && event->wd == events.root_) {
                // Lost before the event is told, like the limit below; the watches that follow
                // a folder moved away tell of it no more.
                events.mark_lost(*ended);
                release(events);
                continue;
            }
            if (events.recursive_ && (event->mask & IN_ISDIR) &&
                (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0) {
                auto parent = events.watches_.find(event->wd);
                if (parent == events.watches_.end()) {
                    continue;
                }
                auto added = add_tree(events, parent->second / event->name, 1);
                if (!added && added.error() == limit_text()) {
                    // Lost before the event is told, so that whoever the event wakes sees
                    // the loss; its watches go to the folders that still have events.
                    events.mark_lost(limit_text());
                    release(events);
                }
            }
        }
        if (event->mask & IN_IGNORED) {
            if (auto gone = served.find(event->wd); gone != served.end()) {
                for (uint64_t id : gone->second) {
                    handles.at(id)->watches_.erase(event->wd);
                }
                served.erase(gone);
            }
        }
    }
    if (overflow) {
        // Any folder's events may be among those lost, so every folder still watched is told.
        // One whose events ended before this read told its loss then and is told nothing more.
        for (const auto& [id, events] : handles) {
            if (!events->lost() && std::find(told.begin(), told.end(), id) == told.end()) {
                told.push_back(id);
            }
        }
    }
    return told;
}

void FolderEventThread::Shared::deliver(uint64_t id) {
    const std::function<void()>* on_event = nullptr;
    {
        std::lock_guard guard(lock);
        auto found = handles.find(id);
        if (found == handles.end()) {
            return; // dropped meanwhile
        }
        calling = id;
        on_event = &found->second->on_event_;
    }
    (*on_event)();
    {
        std::lock_guard guard(lock);
        calling = 0;
    }
    idle.notify_all();
}

void FolderEventThread::Shared::end_on(const std::string& why) {
    std::vector<uint64_t> told;
    {
        std::lock_guard guard(lock);
        for (auto& [id, events] : handles) {
            if (events->lost()) {
                continue; // its loss was told, and its first reason stays
            }
            events->mark_lost(why);
            events->watches_.clear();
            told.push_back(id);
        }
        served.clear();
    }
    for (uint64_t id : told) {
        deliver(id);
    }
    std::lock_guard guard(lock);
    broken = why;
}

void FolderEventThread::Shared::run() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_read, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            end_on(std::strerror(errno));
            return;
        }
        if (fds[1].revents) {
            return;
        }
        ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length <= 0) {
            if (length < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            end_on(length < 0 ? std::strerror(errno) : "the event stream ended");
            return;
        }
        std::vector<uint64_t> told;
        {
            std::lock_guard guard(lock);
            told = take_events(buffer, length);
        }
        // One call per read and folder: the caller only needs to know that something changed.
        for (uint64_t id : told) {
            deliver(id);
        }
    }
}

FolderEventThread::FolderEventThread(ThreadMaker make_thread)
    : shared_(std::make_shared<Shared>(std::move(make_thread))) {}

FolderEventThread::~FolderEventThread() = default;

Result<std::unique_ptr<FolderEvents>> FolderEventThread::watch(const std::filesystem::path& folder,
                                                               bool recursive,
                                                               std::function<void()> on_event,
                                                               size_t watch_limit) {
    // Declared before the lock, so that a handle that fails is dropped after it is let go.
    std::unique_ptr<InotifyEvents> events;
    std::lock_guard guard(shared_->lock);
    if (auto ready = shared_->ready(); !ready) {
        return fail(ready.error());
    }
    uint64_t id = shared_->next_id++;
    events =
        std::make_unique<InotifyEvents>(shared_, id, recursive, std::move(on_event), watch_limit);
    shared_->handles.emplace(id, events.get());
    if (auto added = shared_->add_tree(*events, folder, 0); !added) {
        return fail(added.error());
    }
    // Read after the watch is made: a folder swapped in between is not the one watched, and
    // the one watched tells of its move or deletion.
    if (auto identity = folder_identity(folder)) {
        events->set_watched(*identity);
    }
    return std::unique_ptr<FolderEvents>(std::move(events));
}

} // namespace zilk::platform
