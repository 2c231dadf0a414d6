#pragma once
// The Watcher's context for the benchmarks, filled as the agent fills it but for what a benchmark
// stands in for: the plug-ins (`send`), and the change events where a benchmark does without them.
#include "agent/core/settings_store.hpp"
#include "agent/watcher/watcher_service.hpp"
#include "base/files.hpp"
#include "platform/file_save.hpp"
#include "platform/file_saver.hpp"
#include "platform/folder_events.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace zilk::bench {

// Milliseconds since `start`, on the steady clock.
inline double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

class NoEvents final : public platform::FolderEvents {
public:
    std::optional<std::string> lost() const override { return std::nullopt; }
};

enum class LiveEvents { real, none };

inline watcher::WatcherContext
watcher_context(const std::filesystem::path& home,
                std::function<void(uint64_t connection, const Json& message)> send,
                LiveEvents live) {
    watcher::WatcherContext context;
    context.clock = std::make_shared<SteadyClock>();
    context.wall_seconds = watcher::unix_time_seconds;
    context.send = std::move(send);
    context.set_status = [](std::optional<std::string>) {};
    context.settings = std::make_shared<core::SettingsStore>(
        [home] { return home / "settings.json"; }, [](std::string_view) {});
    context.environment = [](std::string_view) { return std::nullopt; };
    context.is_folder = watcher::existing_folder_probe();
    if (live == LiveEvents::real) {
        context.start_live = [events = std::make_shared<platform::FolderEventThread>()](
                                 const std::filesystem::path& folder, bool recursive,
                                 std::function<void()> on_event) {
            return events->watch(folder, recursive, std::move(on_event));
        };
    } else {
        context.start_live =
            [](const std::filesystem::path&, bool,
               std::function<void()>) -> Result<std::unique_ptr<platform::FolderEvents>> {
            return std::make_unique<NoEvents>();
        };
    }
    context.snapshot_folder = home / "snapshots";
    return context;
}

// The saver of records as the agent has it, over `save`.
inline std::shared_ptr<platform::FileSaver>
record_saver(platform::FileSaver::SaveFunction save = platform::save_file_atomic) {
    return std::make_shared<platform::FileSaver>(
        std::move(save), platform::FileSaver::RemoveFunction{}, watcher::record_saver_limits);
}

// The Watcher on a thread of its own, as the agent runs it. Its end closes the channel and waits
// for the thread, which writes what is still in line first, as the agent's does.
class RunningWatcher {
public:
    explicit RunningWatcher(watcher::WatcherContext context)
        : channel(std::make_shared<watcher::WatcherChannel>()) {
        thread_ = std::thread([channel = channel, context = std::move(context)]() mutable {
            watcher::run_watcher_service(channel, std::move(context));
        });
    }
    // With the agent's saver of records.
    RunningWatcher(const std::filesystem::path& home,
                   std::function<void(uint64_t connection, const Json& message)> send,
                   LiveEvents live)
        : RunningWatcher([&] {
              watcher::WatcherContext context = watcher_context(home, std::move(send), live);
              context.saver = record_saver();
              return context;
          }()) {}
    RunningWatcher(const RunningWatcher&) = delete;
    RunningWatcher& operator=(const RunningWatcher&) = delete;
    ~RunningWatcher() {
        if (thread_.joinable()) {
            (void)quit();
        }
    }
    // As a project's plug-in asks it: the project `guid` watches `folders`, each a folder's
    // settings as the message gives them.
    void watch(const std::string& guid, Json folders) {
        Json project = {{"type", "watchProject"},
                        {"project", {{"guid", guid}, {"name", guid}, {"path", "/bench/p.prproj"}}},
                        {"folders", std::move(folders)}};
        (void)channel->send(watcher::WatchProject{1, std::move(project)});
    }
    // Ends it; how long that took, in milliseconds.
    double quit() {
        const auto begun = std::chrono::steady_clock::now();
        channel->close();
        thread_.join();
        return ms_since(begun);
    }

    std::shared_ptr<watcher::WatcherChannel> channel;

private:
    std::thread thread_;
};

} // namespace zilk::bench
