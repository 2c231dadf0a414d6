#pragma once
// One pass over a watched folder: compares the folder on disk with its snapshot, finds new,
// changed, renamed, removed and rejected files, holds back files that are still being written,
// and brings the snapshot up to date in memory. It sends and saves nothing itself.
#include "agent/watcher/file_filter.hpp"
#include "agent/watcher/folder_config.hpp"
#include "agent/watcher/snapshot.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zilk::watcher {

using MonotonicTime = std::chrono::steady_clock::time_point;

struct SettleRecord {
    Entry entry; // as last scanned; only size and mtime are compared
    MonotonicTime since;
    // A settled file that refused to be read: when it is read again, and how long the wait
    // before that was. Zero while no read was refused since its size or time last changed.
    MonotonicTime read_again{};
    MonotonicTime::duration read_wait{};
};

// The part of a watched folder that the pass works on.
struct Scanner {
    std::filesystem::path root;
    FileFilter filter;
    FolderConfig config;
    Snapshot snapshot;
    std::map<std::string, SettleRecord> settle; // in memory only
    // What the last pass removed, in memory only. A listing that runs while a file is renamed
    // may hold neither of its names; the next listing holds the new one, which is then paired
    // with the removed entry by fingerprint.
    std::map<std::string, Entry> lately_removed;
    // The longest wait between two reads of a file that keeps refusing them: the folder's own
    // time between passes, so that a file let in is offered no later than a change missed by
    // the folder's events would be.
    MonotonicTime::duration longest_read_wait = std::chrono::seconds(30);
};

struct FolderPassResult {
    std::vector<std::string> new_files;
    std::vector<std::string> changed_files;
    std::vector<std::pair<std::string, std::string>> renames;
    std::vector<std::string> removed_files;
    std::vector<std::pair<std::string, std::string>> rejected_files; // path, reason
    std::vector<std::string> cloud_waiting_files;
    std::vector<std::string> scan_errors;
    uint64_t settling_count = 0;
    // Of those, the settled files held back because they refused to be read; and the earliest
    // time one of them is due to be read again.
    uint64_t refused_count = 0;
    std::optional<MonotonicTime> next_read;
    // The root was not found as a folder.
    bool gone = false;
    // The root exists but could not be listed this time (a share that dropped, a folder being
    // replaced); nothing was compared and the snapshot is untouched.
    bool unreadable = false;

    bool changed_snapshot() const {
        return !new_files.empty() || !changed_files.empty() || !renames.empty() ||
               !removed_files.empty() || !rejected_files.empty();
    }
};

// The two clocks of a pass: `now` measures settle times; `wall_seconds` (seconds since 1970)
// stamps a file's first sighting and a rename.
struct PassTime {
    MonotonicTime now;
    uint64_t wall_seconds = 0;
};

FolderPassResult scan_watched_folder(Scanner& scanner, MonotonicTime now);

struct ScanResult;
struct FolderAccess;
// The pass after the root was found and listed: compares the listing with the snapshot, and
// reads the files it records through `access`.
FolderPassResult compare_with_scan(Scanner& scanner, PassTime time, ScanResult scan,
                                   const FolderAccess& access);
FolderPassResult compare_with_scan(Scanner& scanner, PassTime time, ScanResult scan);
// The same with the wall clock's present time.
FolderPassResult compare_with_scan(Scanner& scanner, MonotonicTime now, ScanResult scan);

} // namespace zilk::watcher
