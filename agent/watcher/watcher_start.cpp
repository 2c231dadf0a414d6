#include "agent/watcher/watcher_start.hpp"

#include "agent/core/settings_store.hpp"
#include "agent/watcher/snapshot.hpp"
#include "agent/watcher/watcher_messages.hpp"
#include "platform/environment.hpp"
#include "platform/file_save.hpp"
#include "platform/log.hpp"
#include "platform/thread_name.hpp"

#include <fmt/format.h>
#include <system_error>

namespace zilk::watcher {

namespace {

std::optional<std::string> text_value(const Json& message, const char* key) {
    auto found = message.find(key);
    if (found == message.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

} // namespace

bool WatcherPluginHandler::message(uint64_t connection, const Json& message) {
    if (!message.is_object()) {
        return false;
    }
    auto type = text_value(message, "type");
    if (!type) {
        return false;
    }
    auto project = text_value(message, "project");
    if (*type == "watchProject") {
        handle_.send(WatchProject{connection, message});
    } else if (*type == "unwatchProject") {
        handle_.send(UnwatchProject{connection, project});
    } else if (*type == "syncNow") {
        handle_.send(SyncNow{connection, project});
    } else if (*type == "imported") {
        auto ok = get_string_list(message, "ok");
        auto failed = get_string_list(message, "failed");
        platform::write_log_line(fmt::format("watcher: plugin imported {} file(s), {} failed",
                                             ok.size(), failed.size()));
        if (!failed.empty()) {
            handle_.send(ImportFailed{connection, project.value_or(""),
                                      text_value(message, "folderId").value_or(""),
                                      std::move(failed)});
        }
    } else if (*type == "getMachine") {
        handle_.send(GetMachine{connection});
    } else if (*type == "setPathMappings") {
        auto mappings = message.find("mappings");
        handle_.send(SetPathMappings{mappings == message.end() ? Json(nullptr) : *mappings});
    } else {
        return false;
    }
    return true;
}

void WatcherPluginHandler::disconnected(uint64_t connection) {
    handle_.send(UnwatchProject{connection, std::nullopt});
}

std::vector<WatcherHotkey> watcher_hotkeys(const Json& section) {
    std::vector<WatcherHotkey> keys;
    std::string sync = "Ctrl+Alt+Shift+W";
    if (section.is_object()) {
        if (auto found = section.find("syncKey"); found != section.end() && found->is_string()) {
            sync = found->get<std::string>();
        }
    }
    if (!sync.empty()) {
        if (auto chord = hostinput::parse_chord(sync)) {
            keys.push_back({"sync", "Sync now", *chord});
        }
    }
    if (auto pause = section.is_object() ? text_value(section, "pauseKey") : std::nullopt;
        pause && !pause->empty()) {
        if (auto chord = hostinput::parse_chord(*pause)) {
            keys.push_back({"pause", "Pause / resume everything", *chord});
        }
    }
    return keys;
}

void on_watcher_hotkey(WatcherHandle& handle, std::string_view id) {
    if (id == "pause") {
        handle.send(TogglePauseAll{});
    } else {
        handle.send(SyncAll{});
    }
}

WatcherThread::~WatcherThread() {
    channel_->close();
    if (thread_.joinable()) {
        thread_.join();
    }
}

WatcherContext agent_watcher_context(std::shared_ptr<plugins::BridgeState> bridge,
                                     std::shared_ptr<core::SettingsStore> settings,
                                     std::function<void(std::optional<std::string>)> set_status) {
    WatcherContext context;
    context.clock = std::make_shared<SteadyClock>();
    context.wall_seconds = unix_time_seconds;
    // The service holds the bridge only weakly: the bridge outlives the service's sends, and a
    // strong reference would keep it past the agent's end.
    context.send = [weak = std::weak_ptr<plugins::BridgeState>(bridge)](uint64_t connection,
                                                                        const Json& message) {
        if (auto state = weak.lock()) {
            (void)state->send_to_connection(connection, message);
        }
    };
    context.set_status = std::move(set_status);
    context.settings = std::move(settings);
    context.environment = [](std::string_view name) {
        return platform::environment_variable(name);
    };
    context.is_folder = existing_folder_probe();
    // One thread delivers the change events of every watched folder, however many a peer names.
    context.start_live = [events = std::make_shared<platform::FolderEventThread>()](
                             const std::filesystem::path& folder, bool recursive,
                             std::function<void()> on_event) {
        return events->watch(folder, recursive, std::move(on_event));
    };
    context.snapshot_folder = snapshot_folder_path();
    // The records have writers of their own: a flood of them keeps no other file of the agent
    // waiting, and the service's thread never waits on a disk. The service holds the saver to
    // its end, when what is still in line is written.
    context.saver = std::make_shared<platform::FileSaver>(
        platform::save_file_atomic, platform::FileSaver::RemoveFunction{}, record_saver_limits);
    return context;
}

Result<std::unique_ptr<WatcherThread>>
start_watcher(plugins::BridgeState& bridge, core::SettingsStore& settings, WatcherContext context) {
    auto channel = std::make_shared<WatcherChannel>();
    std::thread thread;
    try {
        thread = std::thread([channel, context = std::move(context)]() mutable {
            // Only for debuggers and process tools: a thread without its name works the same.
            (void)platform::set_current_thread_name("watcher");
            run_watcher_service(channel, std::move(context));
        });
    } catch (const std::system_error& error) {
        return fail(fmt::format("start watcher thread: {}", error.what()));
    }
    auto running = std::make_unique<WatcherThread>(channel, std::move(thread));
    settings.add_listener("watcher", [handle = std::make_shared<WatcherHandle>(channel)](
                                         const Json&) { handle->send(ReloadPathContext{}); });
    plugins::register_plugin_handler(bridge, std::string(watcher_product),
                                     std::make_shared<WatcherPluginHandler>(channel));
    return running;
}

} // namespace zilk::watcher
