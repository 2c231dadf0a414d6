#pragma once
// The requests that the rest of the agent sends the watcher service, and the channel they
// travel on. Many threads send (the bridge's connection tasks, the hotkey job thread, whoever
// saves the settings, the thread of the folders' change events); only the service thread receives.
#include "base/clock.hpp"
#include "base/json.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace zilk::watcher {

struct WatchProject {
    uint64_t connection = 0;
    Json message;
};
struct UnwatchProject {
    uint64_t connection = 0;
    std::optional<std::string> project;
};
struct SyncNow {
    uint64_t connection = 0;
    std::optional<std::string> project;
};
struct ImportFailed {
    uint64_t connection = 0;
    std::string project;
    std::string folder_id;
    std::vector<std::string> failed;
};
struct FolderChanged {
    uint64_t key = 0;
};
struct GetMachine {
    uint64_t connection = 0;
};
struct SetPathMappings {
    Json mappings;
};
struct ReloadPathContext {};
struct SyncAll {};
struct TogglePauseAll {};

using WatcherCommand =
    std::variant<WatchProject, UnwatchProject, SyncNow, ImportFailed, FolderChanged, GetMachine,
                 SetPathMappings, ReloadPathContext, SyncAll, TogglePauseAll>;

// What may wait for the service. A peer's commands are held within its connection's share and
// the channel's whole bound; beyond them the command is dropped, never waited for.
struct ChannelBounds {
    size_t bytes_per_connection = size_t{16} << 20;
    size_t bytes_in_all = size_t{64} << 20;
};

// A send never waits for the service. What waits is bounded: a newer command that replaces
// one still waiting takes its place in the queue (a project's `watchProject`, its `syncNow`,
// the path mappings), one that adds nothing to a waiting one is dropped (a folder's change event, a
// connection's `getMachine`, a reload), and an unwatch drops the project's messages still
// waiting. Past a connection's share its further commands are dropped, but for the unwatch of
// its end; past the whole bound the connection holding the most loses its waiting projects
// first. Closing the channel (the agent's end) makes sends fail and ends the service's wait.
class WatcherChannel : public std::enable_shared_from_this<WatcherChannel> {
public:
    explicit WatcherChannel(ChannelBounds bounds = {}) : bounds_(bounds) {}

    // False once the channel is closed, or when the command was dropped over the bound.
    bool send(WatcherCommand command);
    void close();
    // Whether the channel was closed: a long command stops early when it was.
    bool closed() const { return closed_flag_.load(std::memory_order_relaxed); }

    enum class Woken { command, deadline, closed };
    struct Received {
        Woken why;
        std::optional<WatcherCommand> command;
    };
    // Waits until a command is queued, `deadline` passes on `clock`, or the channel closes.
    Received receive_until(Clock& clock, Clock::time_point deadline);
    std::optional<WatcherCommand> try_receive();
    // How many commands wait, and the bytes they are counted at.
    size_t waiting() const;
    size_t waiting_bytes() const;

    // Which waiting command a newer one meets: the kind of command, its connection (or folder
    // key) and its project.
    using CoalesceKey = std::tuple<size_t, uint64_t, std::string>;

private:
    struct Waiting {
        WatcherCommand command;
        size_t bytes = 0;
        std::optional<uint64_t> connection;
        std::optional<CoalesceKey> key;
    };
    void deadline_passed(uint64_t ticket);
    std::optional<WatcherCommand> take_front();
    void forget(std::map<uint64_t, Waiting>::iterator waiting);
    size_t held_by(uint64_t connection) const;
    void account(std::optional<uint64_t> connection, size_t bytes, bool added);
    void drop_projects_of(uint64_t connection, const std::optional<std::string>& project);
    bool make_room(std::optional<uint64_t> connection, size_t bytes,
                   std::optional<std::string>& dropped_line);

    const ChannelBounds bounds_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    // In the order sent; a newer command that replaces one keeps the older one's place.
    std::map<uint64_t, Waiting> queue_;
    std::map<CoalesceKey, uint64_t> keyed_;
    std::map<uint64_t, size_t> bytes_of_connection_;
    // The connections whose commands are being dropped, so that each such spell logs one line.
    std::set<uint64_t> refusing_;
    size_t bytes_ = 0;
    uint64_t next_ = 0;
    bool closed_ = false;
    std::atomic<bool> closed_flag_ = false;
    uint64_t waits_ = 0;
    uint64_t expired_ = 0;
};

// Shared by the service thread, its owner and every sender (bridge handler, settings listener,
// hotkeys), any of which may outlive the service: their sends then fail on the closed channel.
using WatcherSender = std::shared_ptr<WatcherChannel>;

// A sender behind a lock of its own, held only for the send: what the bridge handler, the
// settings listener and each set of hotkey bindings keep.
class WatcherHandle {
public:
    explicit WatcherHandle(WatcherSender sender) : sender_(std::move(sender)) {}
    // Dropped without a word when the service has gone.
    void send(WatcherCommand command);

private:
    std::mutex lock_;
    WatcherSender sender_;
};

inline void send_watcher_command(WatcherHandle& handle, WatcherCommand command) {
    handle.send(std::move(command));
}

} // namespace zilk::watcher
