#pragma once
// Change events of one folder from the operating system: inotify here, ReadDirectoryChangesW on
// Windows. Each event only says that something below the folder changed; what changed is for
// the caller to find out. One thread per watched folder delivers the events.
#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zilk::platform {

class FolderEvents {
public:
    virtual ~FolderEvents() = default;
    // Set once the events stopped on their own (the system's limit of watches reached for a
    // new subfolder, the folder's handle lost): the description of why. The caller then polls.
    virtual std::optional<std::string> lost() const {
        std::lock_guard guard(lost_lock_);
        return lost_;
    }

protected:
    // Called from the events' thread before it tells of the loss, so whoever the event wakes
    // sees it.
    void mark_lost(std::string why) {
        std::lock_guard guard(lost_lock_);
        lost_ = std::move(why);
    }

private:
    mutable std::mutex lost_lock_;
    std::optional<std::string> lost_;
};

// Starts the events of `folder`, recursive when asked (subfolders made later are watched as
// they appear). `on_event` runs on the events' own thread for every change, and also for a
// burst too large for the system's buffer; it must not block. Dropping the answer stops the
// thread and waits for it. Fails with the system's description of why.
// `watch_limit` caps the folders watched at once (inotify needs one watch per folder): past
// it the events are lost as when the system's own limit is reached; tests lower it.
Result<std::unique_ptr<FolderEvents>> watch_folder_events(const std::filesystem::path& folder,
                                                          bool recursive,
                                                          std::function<void()> on_event,
                                                          size_t watch_limit = SIZE_MAX);

} // namespace zilk::platform
