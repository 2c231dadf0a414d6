#include "platform/folder_events.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace zilk::platform {

namespace {

constexpr uint32_t watched_changes = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                     IN_MOVE_SELF;
constexpr int max_depth = 32;

std::string limit_text() {
    return "the system's limit of folder watches is reached";
}

class InotifyEvents final : public FolderEvents {
public:
    InotifyEvents(int fd, int stop_read, int stop_write, bool recursive,
                  std::function<void()> on_event, size_t watch_limit)
        : fd_(fd), stop_read_(stop_read), stop_write_(stop_write), recursive_(recursive),
          on_event_(std::move(on_event)), watch_limit_(watch_limit) {}

    ~InotifyEvents() override {
        if (thread_.joinable()) {
            char byte = 1;
            (void)!::write(stop_write_, &byte, 1);
            thread_.join();
        }
        ::close(fd_);
        ::close(stop_read_);
        ::close(stop_write_);
    }

    // Watches the folder and, when recursive, every folder below it; fails with the reason.
    Result<void> add_tree(const std::filesystem::path& folder, int depth) {
        if (watches_.size() >= watch_limit_) {
            return fail(limit_text());
        }
        int wd = ::inotify_add_watch(fd_, folder.c_str(), watched_changes | IN_ONLYDIR);
        if (wd < 0) {
            int error = errno;
            if (error == ENOSPC) {
                return fail(limit_text());
            }
            return fail(std::strerror(error));
        }
        watches_[wd] = folder;
        if (!recursive_ || depth >= max_depth) {
            return {};
        }
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code type_error;
            if (it->is_directory(type_error) && !it->is_symlink(type_error)) {
                if (auto added = add_tree(it->path(), depth + 1); !added) {
                    if (added.error() == limit_text()) {
                        return added;
                    }
                    // A folder that vanished or cannot be read meanwhile is not fatal.
                }
            }
        }
        return {};
    }

    void start() {
        thread_ = std::thread([this] { run(); });
    }

private:
    void run() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                mark_lost(std::strerror(errno));
                return;
            }
            if (fds[1].revents) {
                return;
            }
            ssize_t length = ::read(fd_, buffer, sizeof buffer);
            if (length <= 0) {
                if (length < 0 && (errno == EINTR || errno == EAGAIN)) {
                    continue;
                }
                mark_lost(length < 0 ? std::strerror(errno) : "the event stream ended");
                return;
            }
            bool limit_reached = false;
            for (ssize_t at = 0; at < length;) {
                auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (recursive_ && (event->mask & IN_ISDIR) &&
                    (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0) {
                    auto parent = watches_.find(event->wd);
                    if (parent != watches_.end()) {
                        auto added = add_tree(parent->second / event->name, 1);
                        limit_reached = !added && added.error() == limit_text();
                    }
                }
                if (event->mask & IN_IGNORED) {
                    watches_.erase(event->wd);
                }
            }
            // Lost before the event is told, so that whoever the event wakes sees the loss.
            if (limit_reached) {
                mark_lost(limit_text());
            }
            // One call per read: the caller only needs to know that something changed.
            on_event_();
            if (limit_reached) {
                return;
            }
        }
    }

    int fd_;
    int stop_read_;
    int stop_write_;
    bool recursive_;
    std::function<void()> on_event_;
    size_t watch_limit_;
    std::unordered_map<int, std::filesystem::path> watches_; // the thread's alone once started
    std::thread thread_;
};

} // namespace

Result<std::unique_ptr<FolderEvents>> watch_folder_events(const std::filesystem::path& folder,
                                                          bool recursive,
                                                          std::function<void()> on_event,
                                                          size_t watch_limit) {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        return fail(std::strerror(errno));
    }
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        int error = errno;
        ::close(fd);
        return fail(std::strerror(error));
    }
    auto events = std::make_unique<InotifyEvents>(fd, pipe_ends[0], pipe_ends[1], recursive,
                                                  std::move(on_event), watch_limit);
    if (auto added = events->add_tree(folder, 0); !added) {
        return fail(added.error());
    }
    events->start();
    return std::unique_ptr<FolderEvents>(std::move(events));
}

} // namespace zilk::platform
