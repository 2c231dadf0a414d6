#pragma once
// The Watcher's share of the agent's start-up, when `zilk.watcher` is installed: the service
// thread, its bridge handler and its settings listener. The answer owns the thread: dropping
// it closes the channel and waits for the thread to end.
#include "agent/hostinput/chord.hpp"
#include "agent/plugins/bridge_state.hpp"
#include "agent/watcher/watcher_commands.hpp"
#include "agent/watcher/watcher_service.hpp"

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace zilk::core {
class SettingsStore;
}

namespace zilk::watcher {

// The bridge's receiver of the Watcher plug-in's messages: it turns them into commands.
class WatcherPluginHandler final : public plugins::PluginHandler {
public:
    explicit WatcherPluginHandler(WatcherSender sender) : handle_(std::move(sender)) {}
    void hello(uint64_t, const Json&) override {}
    bool message(uint64_t connection, const Json& message) override;
    void disconnected(uint64_t connection) override;

private:
    WatcherHandle handle_;
};

// One of the Watcher's hotkeys, active only while Premiere Pro is in front.
struct WatcherHotkey {
    std::string id; // "sync" or "pause"
    std::string label;
    hostinput::Chord chord;
};

// The hotkeys the `watcher` settings section asks for: `syncKey` (by default
// "Ctrl+Alt+Shift+W"; the empty text binds none) and `pauseKey` (none by default). A chord
// text that does not parse binds nothing.
std::vector<WatcherHotkey> watcher_hotkeys(const Json& section);

// The bindings' action: `pause` pauses or resumes everything, any other id syncs all.
void on_watcher_hotkey(WatcherHandle& handle, std::string_view id);

class WatcherThread {
public:
    WatcherThread(std::shared_ptr<WatcherChannel> channel, std::thread thread)
        : channel_(std::move(channel)), thread_(std::move(thread)) {}
    ~WatcherThread();
    WatcherThread(const WatcherThread&) = delete;
    WatcherThread& operator=(const WatcherThread&) = delete;

    const std::shared_ptr<WatcherChannel>& channel() const { return channel_; }

private:
    std::shared_ptr<WatcherChannel> channel_;
    std::thread thread_;
};

// The context of the agent's own service: the real clock, file system, change events,
// settings and bridge.
WatcherContext agent_watcher_context(std::shared_ptr<plugins::BridgeState> bridge,
                                     std::shared_ptr<core::SettingsStore> settings,
                                     std::function<void(std::optional<std::string>)> set_status);

// Starts the thread `watcher` with the context, registers the settings listener of the section
// `watcher` (which reloads the path context) and the bridge handler of `zilk.watcher`. Fails
// with "start watcher thread: {system error}" when the thread cannot be made. The hotkeys of the
// section are bound by whoever starts it, with a sender of the answer's channel.
Result<std::unique_ptr<WatcherThread>>
start_watcher(plugins::BridgeState& bridge, core::SettingsStore& settings, WatcherContext context);

} // namespace zilk::watcher
