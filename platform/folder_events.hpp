#pragma once
// Change events of watched folders from the operating system: inotify here, ReadDirectoryChangesW
// on Windows. Each event only says that something below a folder changed; what changed is for
// the caller to find out.
//
// One thread delivers the events of every folder that one `FolderEventThread` watches (one
// inotify instance here, one I/O completion port on Windows). An event costs its receiver no
// more than a send, so one thread keeps up with thousands of folders; a thread per folder let a
// peer that names many folders make threads at will, and ended the process when the system
// refused one.
#include "base/result.hpp"
#include "platform/file_system.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace zilk::platform {

class FolderEvents {
public:
    virtual ~FolderEvents() = default;
    // Set once the events stopped on their own (the system's limit of watches reached for a
    // new subfolder, the folder's handle lost, the folder deleted or moved away): the
    // description of why. The caller then polls, or watches the path again.
    virtual std::optional<std::string> lost() const {
        std::lock_guard guard(lost_lock_);
        return lost_;
    }
    // The folder the events watch, as it was when they began, where the system gave its
    // identity: the events follow that folder, not its path, so a folder made again at the
    // path or moved there is another one, without events.
    std::optional<FolderIdentity> watched() const { return watched_; }

protected:
    // Called from the events' thread before it tells of the loss, so whoever the event wakes
    // sees it.
    void mark_lost(std::string why) {
        std::lock_guard guard(lost_lock_);
        lost_ = std::move(why);
    }

    // Set once, before the handle is given out.
    void set_watched(std::optional<FolderIdentity> identity) { watched_ = identity; }

private:
    std::optional<FolderIdentity> watched_;
    mutable std::mutex lost_lock_;
    std::optional<std::string> lost_;
};

class FolderEventThread {
public:
    // Makes a thread that runs `body`, or answers the system's reason why it cannot.
    using ThreadMaker = std::function<Result<std::thread>(std::function<void()> body)>;

    explicit FolderEventThread(ThreadMaker make_thread = make_system_thread);
    // The thread ends with the last of this object and the handles it gave.
    ~FolderEventThread();
    FolderEventThread(const FolderEventThread&) = delete;
    FolderEventThread& operator=(const FolderEventThread&) = delete;

    // Starts the events of `folder`, recursive when asked (subfolders made later are watched as
    // they appear). When the folder itself is deleted or moved away, its events are lost: the
    // caller watches its path again. `on_event` runs on the shared thread for every change, and
    // also for a burst too large for the system's buffer; it must not block, nor drop a handle.
    // Dropping the answer stops its events and waits until its `on_event` is not running, so none
    // runs after. Events that are lost tell of it in one last call, after `lost()` is set. Fails
    // with the system's description of why, also when the thread cannot be made (the next call
    // tries again). `watch_limit` caps the folders this handle watches at once (inotify needs one
    // watch per folder): past it the events are lost as when the system's own limit is reached;
    // tests lower it.
    Result<std::unique_ptr<FolderEvents>> watch(const std::filesystem::path& folder, bool recursive,
                                                std::function<void()> on_event,
                                                size_t watch_limit = SIZE_MAX);

    // A thread of the system; fails with the system's text where none can be had.
    static Result<std::thread> make_system_thread(std::function<void()> body);

    struct Shared; // the system's half, shared with the handles

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace zilk::platform
