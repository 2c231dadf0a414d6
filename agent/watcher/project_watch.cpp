#include "agent/watcher/project_watch.hpp"

#include "agent/watcher/file_filter.hpp"
#include "agent/watcher/folder_scan.hpp"
#include "agent/watcher/snapshot.hpp"
#include "agent/watcher/watcher_tick.hpp"
#include "base/files.hpp"
#include "base/unicode_case.hpp"
#include "platform/file_system.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <set>

namespace zilk::watcher {

namespace {

constexpr int production_walk_folders = 8;

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool has_prodset_extension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    return ascii_iequals(name.substr(dot + 1), "prodset");
}

std::string text_or_empty(const Json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

struct SetAside {
    std::map<std::pair<std::string, uint64_t>, FolderSubscription> subscriptions;
};

WatchedFolder make_folder(WatcherService& service, const FolderConfig& located,
                          std::optional<platform::FolderIdentity> identity, MonotonicTime now) {
    WatchedFolder folder;
    folder.key = service.next_key++;
    folder.settings = located;
    folder.identity = identity;
    folder.snapshot_file = service.context.snapshot_path(located);
    folder.next_pass = now;
    auto filter =
        build_file_filter(located.extensions, located.ignore_folders, located.ignore_files);
    if (!filter) {
        folder.error = "Bad pattern: " + filter.error();
        return folder;
    }
    for (const std::string& skip : located.skip_list) {
        size_t begin = skip.find_first_not_of('/');
        size_t end = skip.find_last_not_of('/');
        if (begin != std::string::npos) {
            filter->skipped_subpaths.insert(to_lower_full(skip.substr(begin, end - begin + 1)));
        }
    }
    std::optional<Snapshot> saved = read_saved_snapshot(folder.snapshot_file);
    folder.has_history = saved.has_value();
    folder.scanner = Scanner{path_from_utf8(located.path),
                             std::move(*filter),
                             located,
                             std::move(saved).value_or(Snapshot{}),
                             {},
                             {}};
    if (scannable(folder, service.context.style)) {
        folder.live = watch_folder_live(service, folder);
    }
    return folder;
}

// Files present when a project with `onlyNewSince` first meets a folder without history count
// as older than that time, so no catch-up imports them. That meeting starts the folder's
// history, also when the folder is not there yet: whatever arrives later is new. The record is
// saved even when empty, so an agent started again takes no second baseline over files that
// arrived meanwhile.
void take_baseline(WatchedFolder& folder, uint64_t only_new_since, PathStyle style) {
    if (!scannable(folder, style)) {
        return;
    }
    Scanner& scanner = *folder.scanner;
    scanner.snapshot.files.clear();
    auto root = platform::read_metadata(scanner.root);
    if (root && root->is_folder) {
        ScanResult scan = scan_folder(scanner.root, scanner.filter, scanner.config.subfolders);
        for (auto& [path, entry] : scan.files) {
            entry.seen = only_new_since - 1;
            scanner.snapshot.files.emplace(std::move(path), entry);
        }
    }
    scanner.settle.clear();
    folder.has_history = true;
    save_snapshot(scanner.snapshot, folder.snapshot_file, folder.settings.path);
}

// The identity of a located folder; none for a path without its root, which is never looked
// at, and none where the system gives an index that tells nothing (some network shares).
std::optional<platform::FolderIdentity> identity_of(const WatcherService& service,
                                                    const std::string& path) {
    if (!is_full_path(path, service.context.style) || !service.context.folder_identity) {
        return std::nullopt;
    }
    auto identity = service.context.folder_identity(path_from_utf8(path));
    if (!identity || (identity->index_high == 0 && identity->index_low == 0)) {
        return std::nullopt;
    }
    return *identity;
}

// A project not kept yet is refused once its connection, or the service, keeps as many as
// the limits allow; a project already kept may always send its message again.
bool project_refused(const WatcherService& service, uint64_t connection, const std::string& guid) {
    const auto& stored = service.stored_messages;
    if (stored.contains({connection, guid})) {
        return false;
    }
    const WatcherLimits& limits = service.context.limits;
    if (stored.size() >= limits.projects_in_all) {
        return true;
    }
    auto first = stored.lower_bound({connection, std::string()});
    size_t of_connection = 0;
    for (auto it = first; it != stored.end() && it->first.first == connection; ++it) {
        if (++of_connection >= limits.projects_per_connection) {
            return true;
        }
    }
    return false;
}

// The subscriptions a connection's projects hold, found through the projects it keeps.
size_t subscriptions_of(const WatcherService& service, uint64_t connection) {
    size_t count = 0;
    for (auto it = service.project_folders.lower_bound({connection, std::string()});
         it != service.project_folders.end() && it->first.first == connection; ++it) {
        count += it->second.size();
    }
    return count;
}

// The index follows the folders as they are made and dropped here; one made or dropped in
// another way, or a change of path rules, has it made again from the folders.
void keep_index_current(WatcherService& service) {
    FolderIndex& index = service.folder_index;
    if (index.style() == service.context.style && index.size() == service.folders.size()) {
        return;
    }
    index = FolderIndex(service.context.style);
    for (const WatchedFolder& folder : service.folders) {
        index.add(folder.key, folder_keys(folder.settings, service.context.style), folder.identity);
    }
}

} // namespace

WatchedFolder* folder_by_key(WatcherService& service, uint64_t key) {
    auto found = std::lower_bound(
        service.folders.begin(), service.folders.end(), key,
        [](const WatchedFolder& folder, uint64_t wanted) { return folder.key < wanted; });
    return found != service.folders.end() && found->key == key ? &*found : nullptr;
}

void drop_unsubscribed_folders(WatcherService& service, const std::vector<uint64_t>& keys) {
    bool any = false;
    for (uint64_t key : keys) {
        if (WatchedFolder* folder = folder_by_key(service, key);
            folder && folder->subscriptions.empty()) {
            any = true;
        }
    }
    if (!any) {
        return;
    }
    std::erase_if(service.folders, [&](const WatchedFolder& folder) {
        if (!folder.subscriptions.empty()) {
            return false;
        }
        service.folder_index.remove(folder.key);
        return true;
    });
}

std::optional<std::string> parent_folder_text(std::string_view path) {
    while (!path.empty() && is_separator(path.back())) {
        path.remove_suffix(1);
    }
    if (path.empty() || (path.size() == 2 && path[1] == ':')) {
        return std::nullopt; // a root has no parent
    }
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view parent = path.substr(0, slash);
    size_t keep = parent.find_last_not_of("/\\");
    if (keep == std::string_view::npos) {
        return std::string(path.substr(0, slash + 1)); // "/"
    }
    parent = parent.substr(0, keep + 1);
    if (parent.size() == 2 && parent[1] == ':') {
        return std::string(parent) + path[slash]; // the drive's root
    }
    return std::string(parent);
}

std::optional<std::string> find_production_root(std::string_view project_path) {
    std::optional<std::string> folder = parent_folder_text(project_path);
    for (int listed = 0; folder && listed < production_walk_folders; ++listed) {
        auto listing = platform::list_folder(path_from_utf8(*folder));
        if (!listing) {
            return std::nullopt;
        }
        for (const platform::FolderEntry& entry : listing->entries) {
            if (has_prodset_extension(entry.name)) {
                return folder;
            }
        }
        folder = parent_folder_text(*folder);
    }
    return std::nullopt;
}

bool scannable(const WatchedFolder& folder, PathStyle style) {
    return is_full_path(folder.settings.path, style);
}

bool same_folder_identity(const WatchedFolder& existing, const FolderConfig& candidate,
                          const std::optional<platform::FolderIdentity>& identity,
                          PathStyle style) {
    // Configurations whose snapshot files would have one name must share one folder, or they
    // would overwrite each other's record.
    if (snapshot_file_name(existing.settings) == snapshot_file_name(candidate)) {
        return true;
    }
    // Where the system tells what both folders are, that decides: it sees through links, and
    // through ".." after a link, which the spelling cannot.
    if (existing.identity && identity) {
        return *existing.identity == *identity && same_scan_settings(existing.settings, candidate);
    }
    return same_watched_folder(existing.settings, candidate, style);
}

void watch_project(WatcherService& service, uint64_t connection, const Json& message) {
    const Json empty_object = Json::object();
    auto project_it = message.is_object() ? message.find("project") : message.end();
    const Json& project =
        message.is_object() && project_it != message.end() ? *project_it : empty_object;
    const std::string guid = text_or_empty(project, "guid");
    const std::string project_path = text_or_empty(project, "path");
    std::optional<std::string> project_name;
    if (project.is_object()) {
        if (auto name = project.find("name"); name != project.end() && name->is_string()) {
            project_name = name->get<std::string>();
        }
    }
    if (project_refused(service, connection, guid)) {
        platform::write_log_line(fmt::format(
            "watcher: refused project {}: at most {} projects per connection and {} in all",
            platform::log_text(project_name.value_or("?")),
            service.context.limits.projects_per_connection,
            service.context.limits.projects_in_all));
        return;
    }
    service.stored_messages[{connection, guid}] = message;

    std::vector<FolderConfig> configs;
    if (message.is_object()) {
        if (auto folders = message.find("folders"); folders != message.end()) {
            configs = read_folder_configs(*folders);
        }
    }
    const std::optional<std::string> project_folder = parent_folder_text(project_path);
    const std::optional<std::string> production_root = find_production_root(project_path);
    const MonotonicTime now = service.context.clock->now();

    keep_index_current(service);

    // Detach this project's subscriptions; those that stay are taken back below.
    SetAside aside;
    std::vector<uint64_t> detached;
    if (auto held = service.project_folders.find({connection, guid});
        held != service.project_folders.end()) {
        detached = std::move(held->second);
        service.project_folders.erase(held);
        std::sort(detached.begin(), detached.end());
        detached.erase(std::unique(detached.begin(), detached.end()), detached.end());
    }
    for (uint64_t key : detached) {
        WatchedFolder* folder = folder_by_key(service, key);
        if (!folder) {
            continue;
        }
        auto& subs = folder->subscriptions;
        for (auto it = subs.begin(); it != subs.end();) {
            if (it->connection == connection && it->project == guid) {
                aside.subscriptions.insert_or_assign({it->folder_id, folder->key}, std::move(*it));
                it = subs.erase(it);
            } else {
                ++it;
            }
        }
    }

    size_t refused = 0;
    size_t subscribed = subscriptions_of(service, connection);
    std::vector<uint64_t> joined;
    for (FolderConfig config : configs) {
        // The agent is ending: what is left of a large message is not waited for.
        if (service.sender && service.sender->closed()) {
            break;
        }
        LocatedFolder located =
            locate_folder(config.path, config.relative_path, project_folder, service.paths,
                          service.context.style, service.context.is_folder);
        if (located.resolved_by != "saved") {
            platform::write_log_line(
                fmt::format("watcher: {} is {} here (found by {})", platform::log_text(config.path),
                            platform::log_text(located.path), located.resolved_by));
        }
        config.path = located.path;
        config.resolved_by = located.resolved_by;

        if (subscribed >= service.context.limits.folders_per_connection) {
            ++refused;
            continue;
        }
        const std::optional<platform::FolderIdentity> identity = identity_of(service, config.path);
        FolderKeys keys = folder_keys(config, service.context.style);
        WatchedFolder* found = nullptr;
        if (auto key = service.folder_index.find(keys, identity)) {
            found = folder_by_key(service, *key);
        }
        if (!found) {
            if (service.folders.size() >= service.context.limits.folders_in_all) {
                ++refused;
                continue;
            }
            service.folders.push_back(make_folder(service, config, identity, now));
            found = &service.folders.back();
            service.folder_index.add(found->key, std::move(keys), identity);
        }
        WatchedFolder& folder = *found;
        if (config.only_new_since != 0 && folder.scanner && !folder.has_history) {
            take_baseline(folder, config.only_new_since, service.context.style);
        }

        std::optional<FolderSubscription> reused;
        if (auto found = aside.subscriptions.find({config.id, folder.key});
            found != aside.subscriptions.end()) {
            if (found->second.paused == config.paused) {
                reused = std::move(found->second);
            }
            aside.subscriptions.erase(found);
        }
        if (!reused) {
            reused = FolderSubscription{};
            reused->project = guid;
            reused->folder_id = config.id;
            reused->connection = connection;
            reused->paused = config.paused;
            folder.dirty = true;
        }
        reused->project_name = project_name.value_or("another project");
        reused->production_root = production_root;
        reused->resolved_by = config.resolved_by;
        reused->last_sync = config.last_sync;
        reused->only_new_since = config.only_new_since;
        folder.subscriptions.push_back(std::move(*reused));
        joined.push_back(folder.key);
        ++subscribed;
    }
    if (refused > 0) {
        platform::write_log_line(fmt::format(
            "watcher: refused {} folder(s) of project {}: at most {} per connection and {} in all",
            refused, platform::log_text(project_name.value_or("?")),
            service.context.limits.folders_per_connection, service.context.limits.folders_in_all));
    }

    const size_t mine = joined.size();
    if (!joined.empty()) {
        service.project_folders[{connection, guid}] = std::move(joined);
    }
    drop_unsubscribed_folders(service, detached);
    platform::write_log_line(
        fmt::format("watcher: project {} watches {} folder(s); {} folder(s) watched in all",
                    platform::log_text(project_name.value_or("?")), mine, service.folders.size()));
}

} // namespace zilk::watcher
