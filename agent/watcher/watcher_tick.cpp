#include "agent/watcher/watcher_tick.hpp"

#include "agent/watcher/folder_scan.hpp"
#include "agent/watcher/import_items.hpp"
#include "agent/watcher/project_watch.hpp"
#include "agent/watcher/snapshot.hpp"
#include "agent/watcher/watcher_messages.hpp"
#include "base/files.hpp"
#include "base/unicode_case.hpp"
#include "platform/file_system.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <set>

namespace zilk::watcher {

namespace {

constexpr auto live_interval = std::chrono::seconds(30);
constexpr auto polling_interval = std::chrono::seconds(5);

Json file_items(const WatchedFolder& folder, const std::vector<std::string>& paths) {
    Json items = Json::array();
    for (const std::string& rel : paths) {
        items.push_back(import_item_json(file_item(folder.settings.path, rel)));
    }
    return items;
}

Json import_items(const std::vector<ImportItem>& items) {
    Json out = Json::array();
    for (const ImportItem& item : items) {
        out.push_back(import_item_json(item));
    }
    return out;
}

Json relink_pairs(const WatchedFolder& folder,
                  const std::vector<std::pair<std::string, std::string>>& renames) {
    Json pairs = Json::array();
    for (const auto& [from, to] : renames) {
        pairs.push_back({{"from", import_item_json(file_item(folder.settings.path, from))},
                         {"to", import_item_json(file_item(folder.settings.path, to))}});
    }
    return pairs;
}

// Whether the events watch the folder now at its path: they follow the folder they began on,
// which may have been deleted or moved away with another made or moved to the path since.
// Where either identity is unknown, they are taken to.
bool watches_folder_at_path(WatcherService& service, const WatchedFolder& folder) {
    const std::optional<platform::FolderIdentity> watched = folder.live->watched();
    if (!watched || (watched->index_high == 0 && watched->index_low == 0) ||
        !service.context.folder_identity) {
        return true;
    }
    auto at_path = service.context.folder_identity(path_from_utf8(folder.settings.path));
    return !at_path || *at_path == *watched;
}

// A folder found at its path has events of that folder: events of another are dropped, and
// the folder is watched again. Before the scan, so that what arrives meanwhile is told.
void keep_live_events(WatcherService& service, WatchedFolder& folder) {
    if (folder.live) {
        if (watches_folder_at_path(service, folder)) {
            return;
        }
        platform::write_log_line(
            fmt::format("watcher: no live events for {} (another folder is at its path); "
                        "watching it again",
                        platform::log_text(folder.settings.path)));
        folder.live.reset();
    }
    folder.live = watch_folder_live(service, folder);
    if (folder.live) {
        platform::write_log_line(fmt::format("watcher: live events for {} again",
                                             platform::log_text(folder.settings.path)));
    }
}

// The pass over one folder, with the service's wall clock for first sightings and renames. A
// folder whose path has no root is not looked for: it is not found here.
FolderPassResult run_pass(WatcherService& service, WatchedFolder& folder, MonotonicTime now) {
    Scanner& scanner = *folder.scanner;
    auto root = scannable(folder, service.context.style) ? platform::read_metadata(scanner.root)
                                                         : fail("not a full path");
    if (!root || !root->is_folder) {
        FolderPassResult gone;
        gone.gone = true;
        return gone;
    }
    keep_live_events(service, folder);
    FolderAccess access;
    access.open = service.context.open_file;
    return compare_with_scan(scanner, PassTime{now, service.context.wall_seconds()},
                             scan_folder(scanner.root, scanner.filter, scanner.config.subfolders),
                             access);
}

// What a relink tells: the new names recorded, the old ones gone.
struct RenameTells {
    explicit RenameTells(const std::vector<std::pair<std::string, std::string>>& renames) {
        for (const auto& [from, to] : renames) {
            gone.push_back(from);
            held.push_back(to);
        }
    }
    Tells tells() const { return {.held = held, .gone = gone}; }
    std::vector<std::string> held;
    std::vector<std::string> gone;
};

// The catch-up of a subscription that has not had one: renames since its last sync, then every
// good file of the snapshot as one import.
void send_catch_up(WatcherService& service, WatchedFolder& folder, FolderSubscription& sub) {
    const Snapshot& snapshot = folder.scanner->snapshot;
    auto renames = catch_up_renames(snapshot, sub.last_sync);
    if (!renames.empty()) {
        Json relink = watcher_message(sub, "relink");
        relink["renames"] = relink_pairs(folder, renames);
        const RenameTells told(renames);
        send_in_order(service, sub.connection, std::move(relink), &folder, told.tells());
    }
    std::vector<std::string> files;
    for (const auto& [path, entry] : snapshot.files) {
        if (entry.bad || entry.cloud) {
            continue;
        }
        if (sub.only_new_since != 0 && entry.seen < sub.only_new_since) {
            continue;
        }
        if (auto offered = sub.offered.find(path);
            offered != sub.offered.end() && offered->second == std::pair(entry.size, entry.mtime)) {
            continue;
        }
        files.push_back(path);
    }
    // What the folder holds now is told by this catch-up; what it has not recorded yet is left
    // for its passes.
    std::erase_if(sub.offered,
                  [&](const auto& offered) { return snapshot.files.contains(offered.first); });
    ImportBatch batch = group_import_items(folder.settings.path, folder.settings, snapshot, files,
                                           true, service.context.style);
    const size_t items = batch.imports.size();
    Json message = watcher_message(sub, "import");
    message["files"] = import_items(batch.imports);
    message["catchUp"] = true;
    // Also when it offers nothing: it tells that the folder's history, a baseline say, is kept.
    send_in_order(service, sub.connection, std::move(message), &folder, Tells{.held = files});
    sub.caught_up = true;
    // Once the catch-up is in line behind the folder's record.
    platform::write_log_line(fmt::format("watcher: {} caught up: {} item(s), {} rename(s)",
                                         platform::log_text(folder.settings.path), items,
                                         renames.size()));
}

// The pass's new files less those that the subscription was offered before it came to this
// folder, as they were then. Every file the pass settled is settled for the subscription too.
std::vector<std::string> not_offered_yet(const WatchedFolder& folder, FolderSubscription& sub,
                                         const FolderPassResult& result) {
    if (sub.offered.empty()) {
        return result.new_files;
    }
    std::vector<std::string> fresh;
    for (const std::string& path : result.new_files) {
        auto offered = sub.offered.find(path);
        if (offered == sub.offered.end()) {
            fresh.push_back(path);
            continue;
        }
        auto entry = folder.scanner->snapshot.files.find(path);
        if (entry == folder.scanner->snapshot.files.end() ||
            offered->second != std::pair(entry->second.size, entry->second.mtime)) {
            fresh.push_back(path);
        }
        sub.offered.erase(offered);
    }
    for (const std::string& path : result.changed_files) {
        sub.offered.erase(path);
    }
    for (const std::string& path : result.removed_files) {
        sub.offered.erase(path);
    }
    for (const auto& [path, why] : result.rejected_files) {
        sub.offered.erase(path);
    }
    for (const auto& [from, to] : result.renames) {
        sub.offered.erase(from);
        sub.offered.erase(to);
    }
    return fresh;
}

void send_live(WatcherService& service, WatchedFolder& folder, FolderSubscription& sub,
               const FolderPassResult& result) {
    if (!result.renames.empty()) {
        Json relink = watcher_message(sub, "relink");
        relink["renames"] = relink_pairs(folder, result.renames);
        const RenameTells told(result.renames);
        send_in_order(service, sub.connection, std::move(relink), &folder, told.tells());
    }
    const std::vector<std::string> new_files = not_offered_yet(folder, sub, result);
    if (!new_files.empty() && folder.scanner) {
        ImportBatch batch =
            group_import_items(folder.settings.path, folder.settings, folder.scanner->snapshot,
                               new_files, false, service.context.style);
        if (!batch.imports.empty()) {
            Json message = watcher_message(sub, "import");
            message["files"] = import_items(batch.imports);
            message["catchUp"] = false;
            send_in_order(service, sub.connection, std::move(message), &folder,
                          Tells{.held = new_files});
        }
        if (!batch.grown.empty()) {
            Json message = watcher_message(sub, "grown");
            message["files"] = import_items(batch.grown);
            send_in_order(service, sub.connection, std::move(message), &folder,
                          Tells{.held = new_files});
        }
    }
}

void log_scan_errors(WatchedFolder& folder, const FolderPassResult& result, MonotonicTime now) {
    ScanErrorLines lines = folder.scan_errors.take(result.scan_errors, now);
    for (const std::string& error : lines.logged) {
        platform::write_log_line(fmt::format("watcher: {}: {}",
                                             platform::log_text(folder.settings.path),
                                             platform::log_text(error)));
    }
    if (lines.more > 0) {
        platform::write_log_line(fmt::format("watcher: {}: {} more scan error(s)",
                                             platform::log_text(folder.settings.path), lines.more));
    }
}

void send_after_pass(WatcherService& service, WatchedFolder& folder, FolderSubscription& sub,
                     const FolderPassResult& result) {
    if (!result.removed_files.empty()) {
        Json message = watcher_message(sub, "removed");
        message["files"] = file_items(folder, result.removed_files);
        send_in_order(service, sub.connection, std::move(message), &folder,
                      Tells{.gone = result.removed_files});
    }
    if (!result.rejected_files.empty()) {
        Json files = Json::array();
        std::vector<std::string> rejected;
        for (const auto& [rel, why] : result.rejected_files) {
            Json item = import_item_json(file_item(folder.settings.path, rel));
            item["why"] = why;
            files.push_back(std::move(item));
            rejected.push_back(rel);
        }
        Json message = watcher_message(sub, "rejected");
        message["files"] = std::move(files);
        send_in_order(service, sub.connection, std::move(message), &folder,
                      Tells{.held = rejected});
    }
    std::vector<std::string> dirs = folder_list(folder.scanner->snapshot, folder.settings);
    if (dirs != sub.last_dirs) {
        Json message = watcher_message(sub, "folderDirs");
        message["dirs"] = dirs;
        send_in_order(service, sub.connection, std::move(message), nullptr);
        sub.last_dirs = std::move(dirs);
    }
}

} // namespace

std::vector<SubscriptionRole> elect_roles(const WatchedFolder& folder, bool paused_all,
                                          PathStyle style) {
    const auto& subs = folder.subscriptions;
    std::vector<SubscriptionRole> roles(subs.size());
    for (size_t i = 0; i < subs.size(); ++i) {
        const FolderSubscription& sub = subs[i];
        if (sub.production_root) {
            size_t importer = i;
            for (size_t j = 0; j < subs.size(); ++j) {
                const FolderSubscription& other = subs[j];
                if (!other.production_root ||
                    !same_folder_path(*other.production_root, *sub.production_root, style)) {
                    continue;
                }
                const FolderSubscription& best = subs[importer];
                if (std::tie(other.folder_id, other.project, j) <
                    std::tie(best.folder_id, best.project, importer)) {
                    importer = j;
                }
            }
            if (importer != i) {
                roles[i] = {RoleKind::elsewhere, subs[importer].project_name};
                continue;
            }
        }
        roles[i] = {paused_all || sub.paused ? RoleKind::paused : RoleKind::import, {}};
    }
    return roles;
}

std::vector<std::pair<std::string, std::string>> catch_up_renames(const Snapshot& snapshot,
                                                                  uint64_t last_sync) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::set<std::string> handled;
    for (const Rename& rename : snapshot.renames) {
        if (rename.at < last_sync || !handled.insert(rename.from).second) {
            continue;
        }
        std::string current = rename.from;
        bool moved = false;
        for (const Rename& step : snapshot.renames) {
            if (step.at >= last_sync && step.from == current) {
                current = step.to;
                moved = true;
            }
        }
        if (moved) {
            pairs.emplace_back(rename.from, std::move(current));
        }
    }
    return pairs;
}

std::vector<std::string> folder_list(const Snapshot& snapshot, const FolderConfig& settings) {
    std::set<std::string> dirs;
    for (const auto& [path, entry] : snapshot.files) {
        for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = path.rfind('/', slash - 1)) {
            if (!dirs.insert(path.substr(0, slash)).second) {
                break; // its ancestors are in already
            }
        }
    }
    std::vector<std::string> skipped;
    for (const std::string& skip : settings.skip_list) {
        size_t begin = skip.find_first_not_of('/');
        size_t end = skip.find_last_not_of('/');
        if (begin == std::string::npos) {
            continue;
        }
        std::string trimmed = to_lower_full(skip.substr(begin, end - begin + 1));
        bool present = std::any_of(dirs.begin(), dirs.end(),
                                   [&](const std::string& d) { return ascii_iequals(d, trimmed); });
        if (!present) {
            skipped.push_back(std::move(trimmed));
        }
    }
    dirs.insert(skipped.begin(), skipped.end());
    return {dirs.begin(), dirs.end()};
}

std::string status_text(size_t active, uint64_t settling, size_t gone, bool paused_all) {
    if (paused_all) {
        return "Watcher: paused";
    }
    std::string line = fmt::format("Watcher: watching {} folder{}", active, active == 1 ? "" : "s");
    if (settling > 0) {
        line += fmt::format(", {} copying", settling);
    }
    if (gone > 0) {
        line += fmt::format(", {} not found", gone);
    }
    return line;
}

std::unique_ptr<platform::FolderEvents> watch_folder_live(WatcherService& service,
                                                          const WatchedFolder& folder) {
    auto started = service.context.start_live(
        path_from_utf8(folder.settings.path), folder.settings.subfolders,
        [sender = service.sender, key = folder.key] { (void)sender->send(FolderChanged{key}); });
    if (!started) {
        platform::write_log_line(fmt::format("watcher: no live events for {} ({}); polling",
                                             platform::log_text(folder.settings.path),
                                             platform::log_text(started.error())));
        return nullptr;
    }
    return std::move(*started);
}

void tick_watched_folders(WatcherService& service, MonotonicTime now) {
    // What the disk refused is tried again as long as it refuses, one file at a time: a full
    // disk costs a write every half second, and there being room is found within one.
    if (now >= service.next_retry && service.records.saver().failed_count() > 0) {
        service.records.probe_room();
        service.next_retry = now + retry_interval;
    }
    size_t active = 0;
    uint64_t settling = 0;
    size_t gone = 0;
    for (WatchedFolder& folder : service.folders) {
        bool lost_now = false;
        if (folder.live) {
            if (auto lost = folder.live->lost()) {
                platform::write_log_line(fmt::format("watcher: no live events for {} ({}); polling",
                                                     platform::log_text(folder.settings.path),
                                                     platform::log_text(*lost)));
                folder.live.reset();
                folder.dirty = true; // a pass now tells the plug-in and tries the events again
                lost_now = true;
            }
        }
        const std::vector<SubscriptionRole> roles =
            elect_roles(folder, service.paused_all, service.context.style);
        const bool any_import = std::any_of(
            roles.begin(), roles.end(), [](const auto& r) { return r.kind == RoleKind::import; });
        if (!any_import || !folder.scanner) {
            for (size_t i = 0; i < folder.subscriptions.size(); ++i) {
                send_folder_state(service, folder.subscriptions[i], folder.settings.path,
                                  folder.error, nullptr, folder.live != nullptr, 0, roles[i]);
            }
            continue;
        }
        ++active;
        bool waiting_catch_up = false;
        for (size_t i = 0; i < folder.subscriptions.size(); ++i) {
            waiting_catch_up |=
                roles[i].kind == RoleKind::import && !folder.subscriptions[i].caught_up;
        }
        const bool due = folder.dirty || waiting_catch_up || folder.settling_last_pass ||
                         now >= folder.next_pass;
        if (!due) {
            settling += folder.settling;
            gone += folder.gone ? 1 : 0;
            continue;
        }
        folder.dirty = false;
        folder.next_pass = folder.live ? now + live_interval : now + polling_interval;
        folder.scanner->longest_read_wait = folder.live ? live_interval : polling_interval;
        FolderPassResult result = run_pass(service, folder, now);
        if (!result.gone && !result.unreadable) {
            // What its record holds from now on is the folder as this listing found it.
            folder.listed = service.records.next_order() - 1;
            folder.settling_in_history.clear();
        }
        // Files still being written are looked at every tick; files that refuse their reads
        // only when one of them is due to be read again.
        folder.settling_last_pass = result.settling_count > result.refused_count;
        if (result.next_read) {
            folder.next_pass = std::min(folder.next_pass, *result.next_read);
        }
        if (result.gone) {
            // A folder deleted or moved away to be made again at once is looked for again on
            // the next tick, once: it had events until this pass.
            folder.dirty |= lost_now || folder.live != nullptr;
            // Without events the folder is polled from now on, also while it is gone.
            folder.live.reset();
            folder.next_pass = std::min(folder.next_pass, now + polling_interval);
        }
        // A folder that is gone gets no catch-up, so there is nothing new to write for it. The
        // first listing of a folder without history is written whatever it found, so a later
        // baseline, also after the agent starts again, never takes what it saw for old.
        const bool first_listing = !folder.has_history && !result.gone && !result.unreadable;
        folder.has_history |= first_listing;
        if (result.changed_snapshot() || (waiting_catch_up && !result.gone) || first_listing) {
            save_record(service, folder);
        }
        log_scan_errors(folder, result, now);
        folder.settling = result.settling_count;
        folder.gone = result.gone;
        settling += folder.settling;
        gone += folder.gone ? 1 : 0;
        const uint64_t quarantined = std::count_if(
            folder.scanner->snapshot.files.begin(), folder.scanner->snapshot.files.end(),
            [](const auto& file) { return file.second.bad; });
        for (size_t i = 0; i < folder.subscriptions.size(); ++i) {
            FolderSubscription& sub = folder.subscriptions[i];
            if (roles[i].kind != RoleKind::import) {
                send_folder_state(service, sub, folder.settings.path, std::nullopt, nullptr,
                                  folder.live != nullptr, 0, roles[i]);
                continue;
            }
            if (sub.caught_up || result.gone) {
                send_live(service, folder, sub, result);
            } else {
                send_catch_up(service, folder, sub);
            }
            send_after_pass(service, folder, sub, result);
            send_folder_state(service, sub, folder.settings.path, std::nullopt, &result,
                              folder.live != nullptr, quarantined, roles[i]);
        }
    }

    if (!service.folders.empty()) {
        std::string line = status_text(active, settling, gone, service.paused_all);
        if (line != service.status_line) {
            service.context.set_status(line);
            service.status_line = std::move(line);
        }
    } else if (service.status_line) {
        service.context.set_status(std::nullopt);
        service.status_line.reset();
    }
}

} // namespace zilk::watcher
