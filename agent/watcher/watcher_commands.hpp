#pragma once
// The requests that the rest of the agent sends the watcher service, and the channel they
// travel on. Many threads send (the bridge's connection tasks, the hotkey job thread, whoever
// saves the settings, the thread of the folders' change events); only the service thread receives.
#include "base/clock.hpp"
#include "base/json.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

// Unbounded: a send never waits for the service. Closing it (the agent's end) makes sends fail
// and ends the service's wait.
class WatcherChannel : public std::enable_shared_from_this<WatcherChannel> {
public:
    // False once the channel is closed; the command is then dropped.
    bool send(WatcherCommand command);
    void close();

    enum class Woken { command, deadline, closed };
    struct Received {
        Woken why;
        std::optional<WatcherCommand> command;
    };
    // Waits until a command is queued, `deadline` passes on `clock`, or the channel closes.
    Received receive_until(Clock& clock, Clock::time_point deadline);
    std::optional<WatcherCommand> try_receive();

private:
    void deadline_passed(uint64_t ticket);

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<WatcherCommand> queue_;
    bool closed_ = false;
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
