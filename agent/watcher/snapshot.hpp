#pragma once
// The record of a watched folder's handled files and recognised renames, kept in one compact
// JSON file per folder and settings under the data folder's watcher/snapshots.
#include "agent/watcher/folder_config.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zilk::watcher {

struct Entry {
    uint64_t size = 0;
    uint64_t mtime = 0; // nanoseconds since 1970
    bool cloud = false;
    std::optional<uint64_t> fp;
    bool bad = false;
    uint64_t seen = 0; // seconds since 1970; 0 = not recorded
    bool operator==(const Entry&) const = default;
};

struct Rename {
    std::string from;
    std::string to;
    uint64_t at = 0; // seconds since 1970
    bool operator==(const Rename&) const = default;
};

inline constexpr size_t max_renames = 5000;

struct Snapshot {
    uint64_t version = 1;
    std::map<std::string, Entry> files; // relative paths in byte order
    std::deque<Rename> renames;         // oldest first
};

uint64_t fnv1a64(std::string_view bytes, uint64_t hash = 0xcbf29ce484222325ull);

// The text whose hash names a folder's snapshot file: its local path and every scan setting.
std::string snapshot_signature(const FolderConfig& located);
// "<16 hex digits>.json".
std::string snapshot_file_name(const FolderConfig& located);
// <data folder>/watcher/snapshots/<file name>.
std::filesystem::path snapshot_file_path(const FolderConfig& located);

std::string serialize_snapshot(const Snapshot& snapshot);
// Fails on anything but a well-formed snapshot; the text names the record at fault.
Result<Snapshot> parse_snapshot(std::string_view text);
// The snapshot in the file; none when the file is missing, unreadable or malformed.
std::optional<Snapshot> read_saved_snapshot(const std::filesystem::path& file);
// The snapshot in the file, or an empty one when the file is missing, unreadable or malformed.
Snapshot read_snapshot(const std::filesystem::path& file);

// Writes the snapshot through a sibling temporary file and a rename; a failure is logged as
// "watcher: cannot save snapshot for {folder}: {error}" and otherwise ignored.
void save_snapshot(const Snapshot& snapshot, const std::filesystem::path& file,
                   std::string_view folder_path);

// Wall-clock seconds since 1970 (0 before it), the time of `seen` and of renames.
uint64_t unix_time_seconds();

} // namespace zilk::watcher
