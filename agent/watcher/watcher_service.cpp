#include "agent/watcher/watcher_service.hpp"

#include "agent/core/settings_store.hpp"
#include "agent/watcher/project_watch.hpp"
#include "agent/watcher/snapshot.hpp"
#include "agent/watcher/watcher_messages.hpp"
#include "agent/watcher/watcher_tick.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <set>

namespace zilk::watcher {

namespace {

constexpr auto tick_interval = std::chrono::milliseconds(500);

bool matches(const FolderSubscription& sub, uint64_t connection,
             const std::optional<std::string>& project) {
    return sub.connection == connection && (!project || sub.project == *project);
}

// Calls `visit` with each entry of the connection's projects (or of the one project named) in
// project_folders, in order.
template <typename Visit>
void for_each_project(WatcherService& service, uint64_t connection,
                      const std::optional<std::string>& project, Visit visit) {
    auto& projects = service.project_folders;
    for (auto it = projects.lower_bound({connection, project.value_or(std::string())});
         it != projects.end() && it->first.first == connection &&
         (!project || it->first.second == *project);) {
        it = visit(it);
    }
}

void unwatch(WatcherService& service, const UnwatchProject& command) {
    std::vector<uint64_t> left;
    for_each_project(service, command.connection, command.project, [&](auto it) {
        for (uint64_t key : it->second) {
            if (WatchedFolder* folder = folder_by_key(service, key)) {
                std::erase_if(folder->subscriptions, [&](const FolderSubscription& sub) {
                    return matches(sub, command.connection, command.project);
                });
                left.push_back(key);
            }
        }
        return service.project_folders.erase(it);
    });
    auto& stored = service.stored_messages;
    for (auto it = stored.lower_bound({command.connection, command.project.value_or("")});
         it != stored.end() && it->first.first == command.connection &&
         (!command.project || it->first.second == *command.project);) {
        it = stored.erase(it);
    }
    drop_unsubscribed_folders(service, left);
}

void quarantine(WatcherService& service, const ImportFailed& command) {
    // The first folder, in the service's order, where the project has this folder id.
    auto held = service.project_folders.find({command.connection, command.project});
    if (held == service.project_folders.end()) {
        return;
    }
    std::vector<uint64_t> keys = held->second;
    std::sort(keys.begin(), keys.end());
    WatchedFolder* found = nullptr;
    for (uint64_t key : keys) {
        WatchedFolder* folder = folder_by_key(service, key);
        if (folder && std::any_of(folder->subscriptions.begin(), folder->subscriptions.end(),
                                  [&](const FolderSubscription& sub) {
                                      return sub.connection == command.connection &&
                                             sub.project == command.project &&
                                             sub.folder_id == command.folder_id;
                                  })) {
            found = folder;
            break;
        }
    }
    if (!found) {
        return;
    }
    WatchedFolder& folder = *found;
    if (!folder.scanner || command.failed.empty() || folder.scanner->snapshot.files.empty()) {
        return;
    }
    size_t marked = 0;
    for (const std::string& path : command.failed) {
        auto entry = folder.scanner->snapshot.files.find(path);
        if (entry != folder.scanner->snapshot.files.end()) {
            entry->second.bad = true;
            ++marked;
        }
    }
    if (marked == 0) {
        return;
    }
    save_record(service, folder);
    for (FolderSubscription& sub : folder.subscriptions) {
        sub.last_state = nullptr;
    }
    folder.dirty = true;
    platform::write_log_line(
        fmt::format("watcher: quarantined {} file(s) Premiere couldn't import in {}", marked,
                    platform::log_text(folder.settings.path)));
}

// The service's thread does not wait for the file: the outcome comes on the saver's thread.
void set_path_mappings(WatcherService& service, const SetPathMappings& command) {
    service.context.settings->update_async(
        "watcher", [&](Json& section) { section["pathMappings"] = command.mappings; },
        [](const Result<void>& saved) {
            if (!saved) {
                platform::write_log_line(fmt::format("watcher: cannot save path mappings: {}",
                                                     platform::log_text(saved.error())));
            }
        });
}

// Without a saver of the agent's, records are saved on the service's thread.
std::shared_ptr<platform::FileSaver> records_saver(const WatcherContext& context) {
    if (context.saver) {
        return context.saver;
    }
    auto saver = std::make_shared<platform::FileSaver>();
    saver->stop();
    return saver;
}

} // namespace

WatcherService::WatcherService(WatcherContext context_in, WatcherSender sender_in)
    : context(std::move(context_in)), sender(std::move(sender_in)),
      records(context.snapshot_folder, context.style, records_saver(context),
              [channel = sender] { return channel && channel->closed(); }) {}

void reload_path_context(WatcherService& service) {
    service.paths = load_path_context(service.context.environment,
                                      service.context.settings->load_section("watcher"),
                                      service.context.style, service.context.is_folder);
    platform::write_log_line(path_context_line(service.paths));
}

void handle_watcher_command(WatcherService& service, WatcherCommand command) {
    std::visit(
        [&](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, WatchProject>) {
                watch_project(service, c.connection, c.message);
            } else if constexpr (std::is_same_v<T, UnwatchProject>) {
                unwatch(service, c);
            } else if constexpr (std::is_same_v<T, SyncNow>) {
                for_each_project(service, c.connection, c.project, [&](auto it) {
                    for (uint64_t key : it->second) {
                        if (WatchedFolder* folder = folder_by_key(service, key)) {
                            folder->dirty = true;
                        }
                    }
                    return std::next(it);
                });
            } else if constexpr (std::is_same_v<T, ImportFailed>) {
                quarantine(service, c);
            } else if constexpr (std::is_same_v<T, FolderChanged>) {
                if (WatchedFolder* folder = folder_by_key(service, c.key)) {
                    folder->dirty = true;
                }
            } else if constexpr (std::is_same_v<T, GetMachine>) {
                send_machine_info(service, c.connection);
            } else if constexpr (std::is_same_v<T, SetPathMappings>) {
                set_path_mappings(service, c);
            } else if constexpr (std::is_same_v<T, ReloadPathContext>) {
                reload_path_context(service);
                std::set<uint64_t> connections;
                auto stored = service.stored_messages; // watch_project writes the map
                for (const auto& [key, message] : stored) {
                    if (service.sender && service.sender->closed()) {
                        return; // the agent is ending
                    }
                    connections.insert(key.first);
                    watch_project(service, key.first, message);
                }
                for (uint64_t connection : connections) {
                    send_machine_info(service, connection);
                }
            } else if constexpr (std::is_same_v<T, SyncAll>) {
                for (WatchedFolder& folder : service.folders) {
                    folder.dirty = true;
                }
                platform::write_log_line("watcher: sync all (shortcut)");
            } else if constexpr (std::is_same_v<T, TogglePauseAll>) {
                service.paused_all = !service.paused_all;
                if (!service.paused_all) {
                    for (WatchedFolder& folder : service.folders) {
                        for (FolderSubscription& sub : folder.subscriptions) {
                            sub.caught_up = false;
                        }
                    }
                }
                platform::write_log_line(fmt::format(
                    "watcher: {} (shortcut)", service.paused_all ? "paused all" : "resumed all"));
            }
        },
        command);
}

void run_watcher_service(std::shared_ptr<WatcherChannel> channel, WatcherContext context) {
    auto clock = context.clock;
    WatcherService service(std::move(context), channel);
    reload_path_context(service);
    for (;;) {
        if (channel->closed()) {
            return;
        }
        service.records.keep_up();
        auto received = channel->receive_until(*clock, clock->now() + tick_interval);
        if (received.why == WatcherChannel::Woken::closed) {
            return;
        }
        if (received.command) {
            handle_watcher_command(service, std::move(*received.command));
        }
        // What waited when the wake came, then a tick: commands that keep coming never hold
        // every folder's passes.
        for (size_t more = channel->waiting(); more > 0 && !channel->closed(); --more) {
            auto command = channel->try_receive();
            if (!command) {
                break;
            }
            handle_watcher_command(service, std::move(*command));
        }
        if (channel->closed()) {
            return;
        }
        tick_watched_folders(service, clock->now());
    }
}

} // namespace zilk::watcher
