#include "platform/folder_events.hpp"

#include "platform/thread_name.hpp"
#include "platform/win32/wide.hpp"

#include <windows.h>

#include <condition_variable>
#include <unordered_map>
#include <vector>

namespace zilk::platform {

namespace {

constexpr DWORD watched_changes = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                  FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                  FILE_NOTIFY_CHANGE_CREATION;
// The changes themselves are never read, and a burst larger than the buffer still completes
// (with nothing in it) as an event: a small buffer keeps the system's copy of it, one per
// watched folder, small too.
constexpr DWORD buffer_bytes = 4 * 1024;
// The completion key that tells the thread to end; the handles' keys start at 1.
constexpr ULONG_PTR stop_key = 0;

class DirectoryChanges;

} // namespace

// One I/O completion port receives the completions of every folder's ReadDirectoryChangesW;
// each folder keeps one request out at a time, under its handle's key.
struct FolderEventThread::Shared {
    explicit Shared(ThreadMaker make) : make_thread(std::move(make)) {}
    ~Shared(); // ends the thread: no handle is left
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // Under the lock: the port and the thread, made when first needed.
    Result<void> ready();
    // Takes a handle out; answers once its request has ended and its `on_event` is not running.
    void drop(DirectoryChanges& changes);

    void run();
    // Under the lock: one completion of a handle's request; asks for the next. Answers whether
    // to tell the handle.
    bool complete(uint64_t id, DWORD error);
    // Tells one handle, unless it is being dropped; the lock is not held during its call.
    void deliver(uint64_t id);
    void end_on(const std::string& why);

    std::mutex lock;
    std::condition_variable idle; // a request ended, or a call to a handle
    const ThreadMaker make_thread;
    std::thread thread;
    HANDLE port = nullptr;
    // Set by the thread as it ends on an error: no completion is taken any more.
    std::optional<std::string> broken;
    uint64_t next_id = 1;
    uint64_t calling = 0; // the handle whose `on_event` runs now
    std::unordered_map<uint64_t, DirectoryChanges*> handles;
};

namespace {

class DirectoryChanges final : public FolderEvents {
public:
    DirectoryChanges(std::shared_ptr<FolderEventThread::Shared> shared, uint64_t id, HANDLE folder,
                     bool recursive, std::function<void()> on_event)
        : shared_(std::move(shared)), id_(id), folder_(folder), recursive_(recursive),
          on_event_(std::move(on_event)), buffer_(buffer_bytes / sizeof(DWORD)) {}

    ~DirectoryChanges() override {
        shared_->drop(*this);
        CloseHandle(folder_);
    }

    DirectoryChanges(const DirectoryChanges&) = delete;
    DirectoryChanges& operator=(const DirectoryChanges&) = delete;

    using FolderEvents::mark_lost;
    using FolderEvents::set_watched;

    // Under the shared lock: asks for the next batch; fails with the system's description.
    Result<void> request() {
        ZeroMemory(&overlapped_, sizeof overlapped_);
        if (!ReadDirectoryChangesW(folder_, buffer_.data(),
                                   static_cast<DWORD>(buffer_.size() * sizeof(DWORD)), recursive_,
                                   watched_changes, nullptr, &overlapped_, nullptr)) {
            return fail(system_error_text(GetLastError()));
        }
        pending_ = true;
        return {};
    }

    const std::shared_ptr<FolderEventThread::Shared> shared_;
    const uint64_t id_;
    const HANDLE folder_;
    const bool recursive_;
    const std::function<void()> on_event_;
    // Under the shared lock: a request is out, so the system may still write to the buffer
    // and the OVERLAPPED; and the handle is being dropped.
    bool pending_ = false;
    bool stopping_ = false;
    std::vector<DWORD> buffer_; // DWORD-aligned, as the call requires
    OVERLAPPED overlapped_{};
};

} // namespace

FolderEventThread::Shared::~Shared() {
    if (thread.joinable()) {
        PostQueuedCompletionStatus(port, 0, stop_key, nullptr);
        thread.join();
    }
    if (port) {
        CloseHandle(port);
    }
}

Result<void> FolderEventThread::Shared::ready() {
    if (broken) {
        return fail(*broken);
    }
    if (!port) {
        port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
        if (!port) {
            return fail(system_error_text(GetLastError()));
        }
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

void FolderEventThread::Shared::drop(DirectoryChanges& changes) {
    std::unique_lock guard(lock);
    if (!handles.contains(changes.id_)) {
        return; // never started
    }
    changes.stopping_ = true;
    if (changes.pending_ && !broken) {
        // The completion comes to the thread, also when the request ended just before.
        CancelIoEx(changes.folder_, &changes.overlapped_);
    }
    idle.wait(guard, [&] { return (!changes.pending_ || broken) && calling != changes.id_; });
    if (changes.pending_) {
        // No completion is taken any more: wait for the request itself.
        CancelIoEx(changes.folder_, &changes.overlapped_);
        DWORD ignored = 0;
        GetOverlappedResult(changes.folder_, &changes.overlapped_, &ignored, TRUE);
        changes.pending_ = false;
    }
    handles.erase(changes.id_);
}

bool FolderEventThread::Shared::complete(uint64_t id, DWORD error) {
    auto found = handles.find(id);
    if (found == handles.end()) {
        return false;
    }
    DirectoryChanges& changes = *found->second;
    changes.pending_ = false;
    if (changes.stopping_) {
        idle.notify_all();
        return false;
    }
    // No bytes means the changes overflowed the buffer: something changed all the same.
    if (error != ERROR_SUCCESS && error != ERROR_NOTIFY_ENUM_DIR) {
        // Lost before the event is told, so that whoever the event wakes sees the loss.
        changes.mark_lost(system_error_text(error));
    } else if (auto asked = changes.request(); !asked) {
        changes.mark_lost(asked.error());
    }
    return true;
}

void FolderEventThread::Shared::deliver(uint64_t id) {
    const std::function<void()>* on_event = nullptr;
    {
        std::lock_guard guard(lock);
        auto found = handles.find(id);
        if (found == handles.end() || found->second->stopping_) {
            return;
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
        broken = why;
        for (auto& [id, changes] : handles) {
            if (changes->lost()) {
                continue; // its loss was told, and its first reason stays
            }
            changes->mark_lost(why);
            told.push_back(id);
        }
    }
    // Drops that wait for a request see that no completion comes any more.
    idle.notify_all();
    for (uint64_t id : told) {
        deliver(id);
    }
}

void FolderEventThread::Shared::run() {
    for (;;) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        BOOL ok = GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, INFINITE);
        if (!overlapped) {
            if (ok && key == stop_key) {
                return;
            }
            if (!ok) {
                end_on(system_error_text(GetLastError()));
                return;
            }
            continue;
        }
        DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        bool tell = false;
        {
            std::lock_guard guard(lock);
            tell = complete(key, error);
        }
        if (tell) {
            deliver(key);
        }
    }
}

FolderEventThread::FolderEventThread(ThreadMaker make_thread)
    : shared_(std::make_shared<Shared>(std::move(make_thread))) {}

FolderEventThread::~FolderEventThread() = default;

Result<std::unique_ptr<FolderEvents>> FolderEventThread::watch(const std::filesystem::path& folder,
                                                               bool recursive,
                                                               std::function<void()> on_event,
                                                               size_t /*watch_limit*/) {
    HANDLE handle = CreateFileW(
        folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return fail(system_error_text(GetLastError()));
    }
    // The handle's own folder, whatever is at the path later: the system tells nothing when
    // it is moved away, so its caller compares.
    BY_HANDLE_FILE_INFORMATION info{};
    const bool identified = GetFileInformationByHandle(handle, &info);
    // Declared before the lock, so that a handle that fails is dropped after it is let go.
    std::unique_ptr<DirectoryChanges> changes;
    std::lock_guard guard(shared_->lock);
    uint64_t id = shared_->next_id++;
    changes =
        std::make_unique<DirectoryChanges>(shared_, id, handle, recursive, std::move(on_event));
    if (identified) {
        changes->set_watched(
            FolderIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow});
    }
    if (auto ready = shared_->ready(); !ready) {
        return fail(ready.error());
    }
    if (!CreateIoCompletionPort(handle, shared_->port, static_cast<ULONG_PTR>(id), 0)) {
        return fail(system_error_text(GetLastError()));
    }
    shared_->handles.emplace(id, changes.get());
    if (auto asked = changes->request(); !asked) {
        return fail(asked.error());
    }
    return std::unique_ptr<FolderEvents>(std::move(changes));
}

} // namespace zilk::platform
