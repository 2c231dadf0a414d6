#include "agent/watcher/project_watch.hpp"

#include "agent/watcher/file_filter.hpp"
#include "agent/watcher/folder_scan.hpp"
#include "agent/watcher/snapshot.hpp"
#include "agent/watcher/watcher_messages.hpp"
#include "agent/watcher/watcher_tick.hpp"
#include "base/files.hpp"
#include "base/unicode_case.hpp"
#include "platform/file_system.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <mutex>
#include <set>
#include <span>
#include <system_error>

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

// A set-aside subscription: its folder id and the key of the folder it was taken out of.
using AsideKey = std::pair<std::string, uint64_t>;
struct SetAside {
    std::map<AsideKey, FolderSubscription> subscriptions;
};

// Whether two located folders are one local folder: by identity where both are known, else by
// their paths in any spelling.
bool same_local_folder(const std::string& a, const std::optional<platform::FolderIdentity>& a_id,
                       const std::string& b, const std::optional<platform::FolderIdentity>& b_id,
                       PathStyle style) {
    if (a_id && b_id) {
        return *a_id == *b_id;
    }
    return same_folder_path(a, b, style);
}

void log_unreadable_record(WatcherService& service, const std::filesystem::path& file,
                           const std::string& folder_path, const RecordError& error) {
    // One line for each record, however often its folders are made again; the set holds no
    // more names than there are records, and is started again past a bound.
    if (service.unreadable_records.size() >= max_known_records) {
        service.unreadable_records.clear();
    }
    if (!service.unreadable_records.insert(path_to_utf8(file.filename())).second) {
        return;
    }
    platform::write_log_line(fmt::format(
        "watcher: cannot read the record {} of {}: {}; it is not taken as the folder's history",
        platform::log_text(path_to_utf8(file.filename())), platform::log_text(folder_path),
        platform::log_text(error.text)));
}

struct FolderHistory {
    Snapshot snapshot;
    bool found = false;
    // Some record it was read from is on disk, not only in the saver's line.
    bool on_disk = false;
    // What the folder's own record holds, when it was read.
    std::optional<uint64_t> own_content;
    // It is what the folder's own record holds, and nothing else.
    bool own_only = false;
    // When the newest source was listed, and the files the sources saw settling that the history
    // does not hold.
    uint64_t listed = 0;
    std::vector<std::string> settling;
};

// A record read from disk as a source of a folder's history, with the filter of its settings.
struct ReadRecord {
    Snapshot snapshot;
    FileFilter filter;
    std::vector<std::string> settling;
};

// The filter of a folder's settings, with the skipped subpaths trimmed of "/" and lower-cased.
Result<FileFilter> filter_of(const FolderConfig& settings) {
    auto filter =
        build_file_filter(settings.extensions, settings.ignore_folders, settings.ignore_files);
    if (!filter) {
        return filter;
    }
    for (const std::string& skip : settings.skip_list) {
        size_t begin = skip.find_first_not_of('/');
        size_t end = skip.find_last_not_of('/');
        if (begin != std::string::npos) {
            filter->skipped_subpaths.insert(to_lower_full(skip.substr(begin, end - begin + 1)));
        }
    }
    return std::move(*filter);
}

// A source of a folder's history: a record on disk, or a folder being watched.
struct HistoryCandidate {
    const FolderConfig* settings;
    const WatchedFolder* live = nullptr;
    std::string name;   // the record's file name
    RecordFolder place; // its number (or time) among the folder's records, and when it was listed
};

// The files a watched folder has seen and not recorded yet, in byte order.
std::vector<std::string> settling_files(const WatchedFolder& folder) {
    std::vector<std::string> out;
    if (!folder.scanner) {
        return out;
    }
    const Scanner& scanner = *folder.scanner;
    for (const auto& [path, record] : scanner.settle) {
        if (!scanner.snapshot.files.contains(path)) {
            out.push_back(path);
        }
    }
    std::vector<std::string> merged;
    merged.reserve(out.size() + folder.settling_in_history.size());
    std::set_union(out.begin(), out.end(), folder.settling_in_history.begin(),
                   folder.settling_in_history.end(), std::back_inserter(merged));
    std::erase_if(merged,
                  [&](const std::string& path) { return scanner.snapshot.files.contains(path); });
    return merged;
}

// The sources that tell a folder's history, newest first: of each view (the files a source's
// settings take), only the newest that saw no file settling, since an older one that takes the
// same files tells nothing that that one does not; and `max_history_sources` at the most, so that
// a folder given settings after settings, however many, costs a bounded number of reads. The
// folder's own record is always read: that it is there is the folder's history.
std::vector<const HistoryCandidate*> pick_sources(std::span<const HistoryCandidate> newest_first,
                                                  const std::string& own_name) {
    std::vector<const HistoryCandidate*> picked;
    for (const HistoryCandidate& candidate : newest_first) {
        const bool own = !candidate.live && candidate.name == own_name;
        if (own) {
            picked.push_back(&candidate);
        } else if (picked.size() < max_history_sources &&
                   std::none_of(picked.begin(), picked.end(), [&](const HistoryCandidate* newer) {
                       return newer->place.settling == 0 &&
                              same_view(*newer->settings, *candidate.settings);
                   })) {
            picked.push_back(&candidate);
        }
    }
    return picked;
}

// A watched folder as a source: as it was at its last listing, newer than any record of it.
HistoryCandidate live_candidate(const WatchedFolder& folder) {
    HistoryCandidate candidate{&folder.settings, &folder, {}, {}};
    candidate.place.listed = folder.listed;
    candidate.place.order = UINT64_MAX;
    candidate.place.settling = settling_files(folder).size();
    return candidate;
}

// The history of a folder being made: what its own record and the records of the same local
// folder under other paths or other settings tell of the files it takes, the newest last. The
// folders being watched tell from memory, which is newer than their records; `left`, the folder
// that the project leaves for this one, is the newest of all.
FolderHistory find_history(WatcherService& service, const WatchedFolder& folder,
                           const FileFilter& filter, const WatchedFolder* left) {
    FolderHistory history;
    const std::string own_name = path_to_utf8(folder.snapshot_file.filename());
    std::vector<HistoryCandidate> candidates;
    if (left && left->scanner) {
        candidates.push_back(live_candidate(*left));
    }
    std::vector<HistoryCandidate> records;
    bool own_listed = false;
    for (const auto& [name, told] :
         service.records.of_folder(folder.settings.path, folder.identity, own_name)) {
        if (auto key = service.folder_index.named(name); key && name != own_name) {
            const WatchedFolder* other = folder_by_key(service, *key);
            if (other && other != left && other->scanner) {
                candidates.push_back(live_candidate(*other));
            }
            continue;
        }
        own_listed |= name == own_name;
        records.push_back({&told->settings, nullptr, name, *told});
    }
    if (!own_listed) {
        // A record saved before records told their folder, or one that no list names, is found
        // by its own name.
        RecordFolder place;
        if (const RecordFolder* told = service.records.find(own_name)) {
            place = *told;
        }
        records.push_back({&folder.settings, nullptr, own_name, std::move(place)});
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const HistoryCandidate& a, const HistoryCandidate& b) {
                         return listed_later(a.place, b.place);
                     });
    candidates.insert(candidates.end(), std::make_move_iterator(records.begin()),
                      std::make_move_iterator(records.end()));

    // Read oldest first, so that the merge takes each file as its newest source tells.
    std::vector<const HistoryCandidate*> picked = pick_sources(candidates, own_name);
    std::vector<ReadRecord> read;
    read.reserve(picked.size());
    std::vector<std::vector<std::string>> live_settling;
    live_settling.reserve(picked.size());
    std::vector<HistorySource> sources;
    bool only_own = false;
    for (auto it = picked.rbegin(); it != picked.rend(); ++it) {
        const HistoryCandidate& candidate = **it;
        history.listed = std::max(history.listed, candidate.live ? candidate.live->listed
                                                                 : listed_at(candidate.place));
        if (const WatchedFolder* other = candidate.live) {
            live_settling.push_back(settling_files(*other));
            sources.push_back({&other->scanner->snapshot, &other->scanner->filter,
                               other->settings.subfolders,
                               same_view(other->settings, folder.settings), live_settling.back()});
            history.found |= other->has_history;
            std::lock_guard held(service.waiting_sends->lock);
            history.on_disk |= other->gate->local->on_disk;
            continue;
        }
        const bool own = candidate.name == own_name;
        const std::filesystem::path file = service.context.snapshot_folder / candidate.name;
        auto text = service.records.read(candidate.name);
        if (!text) {
            if (!text.error().missing) {
                log_unreadable_record(service, file, candidate.settings->path, text.error());
            }
            continue;
        }
        std::vector<std::string> settling;
        auto record = parse_snapshot(*text, &settling);
        if (!record) {
            log_unreadable_record(service, file, candidate.settings->path,
                                  RecordError{false, record.error()});
            continue;
        }
        if (own) {
            history.own_content = record_content_hash(*text);
        }
        Result<FileFilter> its_filter =
            own ? Result<FileFilter>(filter) : filter_of(*candidate.settings);
        if (!its_filter) {
            continue;
        }
        history.found = true;
        std::error_code absent;
        history.on_disk |= std::filesystem::exists(file, absent);
        only_own = own && sources.empty();
        read.push_back({std::move(*record), std::move(*its_filter), std::move(settling)});
        sources.push_back({&read.back().snapshot, &read.back().filter,
                           candidate.settings->subfolders,
                           same_view(*candidate.settings, folder.settings), read.back().settling});
    }
    if (only_own && sources.size() == 1) {
        history.snapshot = std::move(read.front().snapshot);
        history.settling = std::move(read.front().settling);
        history.own_only = true;
    } else if (!sources.empty()) {
        history.snapshot =
            merge_history(sources, filter, folder.settings.subfolders, &history.settling);
    }
    return history;
}

WatchedFolder make_folder(WatcherService& service, const FolderConfig& located,
                          std::optional<platform::FolderIdentity> identity, MonotonicTime now,
                          const WatchedFolder* left) {
    WatchedFolder folder;
    folder.key = service.next_key++;
    folder.settings = located;
    folder.identity = identity;
    folder.snapshot_file = service.context.snapshot_folder / snapshot_file_name(located);
    folder.next_pass = now;
    Result<FileFilter> filter = filter_of(located);
    if (!filter) {
        folder.error = "Bad pattern: " + filter.error();
        return folder;
    }
    FolderHistory history = find_history(service, folder, *filter, left);
    folder.has_history = history.found;
    folder.written = history.own_content;
    folder.record_current = history.own_only;
    folder.listed = history.listed;
    folder.settling_in_history = std::move(history.settling);
    // The watched folders of one local folder share whether a record of it is on disk.
    const FolderKeys keys = folder_keys(located, service.context.style);
    if (auto other = service.folder_index.of_local_folder(keys, identity)) {
        if (const WatchedFolder* same = folder_by_key(service, *other)) {
            folder.gate->local = same->gate->local;
        }
    }
    {
        std::lock_guard held(service.waiting_sends->lock);
        folder.gate->local->on_disk |= history.on_disk;
    }
    folder.scanner = Scanner{path_from_utf8(located.path),
                             std::move(*filter),
                             located,
                             std::move(history.snapshot),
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
void take_baseline(WatcherService& service, WatchedFolder& folder, uint64_t only_new_since) {
    if (!scannable(folder, service.context.style)) {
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
    folder.settling_in_history.clear();
    folder.listed = service.records.next_order() - 1;
    folder.has_history = true;
    save_record(service, folder);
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

// The set-aside subscription of this folder id whose folder is the configuration's local folder
// under other settings or another path, if the project had one; `joined` is the key of the
// folder that the configuration joins, if it joins one already made.
std::optional<AsideKey> moved_from(WatcherService& service, const SetAside& aside,
                                   const FolderConfig& config,
                                   const std::optional<platform::FolderIdentity>& identity,
                                   uint64_t joined) {
    for (auto it = aside.subscriptions.lower_bound({config.id, 0});
         it != aside.subscriptions.end() && it->first.first == config.id; ++it) {
        const WatchedFolder* folder = folder_by_key(service, it->first.second);
        if (folder && folder->key != joined &&
            same_local_folder(folder->settings.path, folder->identity, config.path, identity,
                              service.context.style)) {
            return it->first;
        }
    }
    return std::nullopt;
}

// What a subscription leaving a folder had been offered there: what it carried in, and, once it
// had its catch-up, every file the folder recorded that an import may take.
std::map<std::string, std::pair<uint64_t, uint64_t>> offered_in(FolderSubscription leaving,
                                                                const WatchedFolder& folder) {
    std::map<std::string, std::pair<uint64_t, uint64_t>> offered = std::move(leaving.offered);
    if (leaving.caught_up && folder.scanner) {
        for (const auto& [path, entry] : folder.scanner->snapshot.files) {
            if (!entry.bad && !entry.cloud) {
                offered.insert_or_assign(path, std::pair(entry.size, entry.mtime));
            }
        }
    }
    return offered;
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
        const std::optional<AsideKey> moved =
            moved_from(service, aside, config, identity, found ? found->key : 0);
        if (!found) {
            if (service.folders.size() >= service.context.limits.folders_in_all) {
                ++refused;
                continue;
            }
            const WatchedFolder* left = moved ? folder_by_key(service, moved->second) : nullptr;
            service.folders.push_back(make_folder(service, config, identity, now, left));
            found = &service.folders.back();
            service.folder_index.add(found->key, std::move(keys), identity);
        }
        WatchedFolder& folder = *found;
        if (config.only_new_since != 0 && folder.scanner && !folder.has_history) {
            take_baseline(service, folder, config.only_new_since);
        }

        std::optional<FolderSubscription> reused;
        std::map<std::string, std::pair<uint64_t, uint64_t>> offered;
        if (auto found = aside.subscriptions.find({config.id, folder.key});
            found != aside.subscriptions.end()) {
            if (found->second.paused == config.paused) {
                reused = std::move(found->second);
            }
            aside.subscriptions.erase(found);
        } else if (moved) {
            // The same local folder under other settings or another path: what the project
            // was offered there is not offered again here.
            if (auto left = aside.subscriptions.find(*moved); left != aside.subscriptions.end()) {
                const WatchedFolder* from = folder_by_key(service, moved->second);
                if (from && left->second.paused == config.paused) {
                    offered = offered_in(std::move(left->second), *from);
                }
                aside.subscriptions.erase(left);
            }
        }
        if (!reused) {
            reused = FolderSubscription{};
            reused->project = guid;
            reused->folder_id = config.id;
            reused->connection = connection;
            reused->paused = config.paused;
            reused->offered = std::move(offered);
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

void save_record(WatcherService& service, WatchedFolder& folder) {
    if (!folder.scanner) {
        return;
    }
    const std::string name = path_to_utf8(folder.snapshot_file.filename());
    if (service.records.take_failed(name)) {
        folder.written.reset(); // what is on disk is not what was last asked for
    }
    RecordFolder told;
    told.settings = folder.settings;
    // The folder now at its path, which is what the record's files were listed from.
    told.identity = identity_of(service, folder.settings.path);
    told.order = service.records.next_order();
    told.listed = std::min(folder.listed, told.order - 1);
    const std::vector<std::string> settling = settling_files(folder);
    told.settling = settling.size();
    std::string text = serialize_snapshot(folder.scanner->snapshot, &told, settling);
    const uint64_t content = record_content_hash(text);
    folder.record_current = true;
    if (folder.written == content) {
        return; // the record already tells this
    }
    folder.written = content;
    record_asked(service, folder);
    service.records.save(
        name, told, std::move(text),
        [&service](const std::string& record) {
            return service.folder_index.named(record).has_value();
        },
        record_outcome(service, folder));
}

} // namespace zilk::watcher
