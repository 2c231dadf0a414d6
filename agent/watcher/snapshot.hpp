#pragma once
// The record of a watched folder's handled files and recognised renames, kept in one compact
// JSON file per folder and settings under the data folder's watcher/snapshots.
#include "agent/watcher/folder_config.hpp"
#include "platform/file_system.hpp"

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
// <data folder>/watcher/snapshots
std::filesystem::path snapshot_folder_path();
// <data folder>/watcher/snapshots/<file name>.
std::filesystem::path snapshot_file_path(const FolderConfig& located);

// What a record tells of the folder it was saved for: its local path and scan settings (a
// project's folder configuration), the folder's identity where the system gave one, and its place
// among the records of that folder. A folder finds its history by these, whatever path reaches it
// now and whatever settings it has now. Written before the files, so that only a record's
// beginning is read to learn them; records saved before they were written carry none.
struct RecordFolder {
    FolderConfig settings; // `path` is the local path
    std::optional<platform::FolderIdentity> identity;
    // One above the highest of the folder's records when it was saved: of two records of a
    // folder, the one with the higher number tells what happened later, whatever the clock said.
    // 0 in records saved before they were numbered, which are older than every numbered one.
    uint64_t order = 0;
    // When a record saved before they were numbered was saved (seconds since 1970); it ranks
    // those among themselves.
    uint64_t saved = 0;
    // The highest number of the records there were when its files were last listed: what it
    // holds is the folder as it was then, which may be before records with lower numbers than its
    // own were saved. 0 in records that do not tell it, which were listed at their own number.
    uint64_t listed = 0;
    // How many files its listing saw and had not recorded yet (settling, refusing their reads,
    // waiting for their sequence or download). Of those it tells nothing: another watch of the
    // folder, with a shorter settle time say, may have handled them.
    uint64_t settling = 0;
};

// Whether record `a` tells of a later time than record `b`.
bool newer_record(const RecordFolder& a, const RecordFolder& b);
// Whether what record `a` holds was listed later than what record `b` holds.
bool listed_later(const RecordFolder& a, const RecordFolder& b);
// The number of the newest record when a record's files were listed.
inline uint64_t listed_at(const RecordFolder& folder) {
    return folder.listed != 0 ? folder.listed : folder.order;
}

// `settling`: the files the folder's listing saw and had not recorded yet, in byte order.
std::string serialize_snapshot(const Snapshot& snapshot, const RecordFolder* folder = nullptr,
                               std::span<const std::string> settling = {});
// What a record's text says, leaving out its number: two records that tell the same have the same
// content, whichever number each was saved with.
uint64_t record_content_hash(std::string_view text);
// Fails on anything but a well-formed snapshot; the text names the record at fault. `settling`,
// when given, gets the files the record saw and had not recorded, in byte order (none where it
// tells none, or tells them in a form not its own).
Result<Snapshot> parse_snapshot(std::string_view text,
                                std::vector<std::string>* settling = nullptr);
// The folder a record's text begins with; none for a record that tells none.
std::optional<RecordFolder> parse_record_folder(std::string_view beginning);
// The same, reading no more of the file than the folder takes.
std::optional<RecordFolder> read_record_folder(const std::filesystem::path& file);

// Why a record could not be had: it is not there, or it is there and cannot be read or parsed.
struct RecordError {
    bool missing = false;
    std::string text;
};
std::expected<Snapshot, RecordError> read_record(const std::filesystem::path& file);
std::expected<std::string, RecordError> read_record_text(const std::filesystem::path& file);
// The snapshot in the file; none when the file is missing, unreadable or malformed.
std::optional<Snapshot> read_saved_snapshot(const std::filesystem::path& file);
// The snapshot in the file, or an empty one when the file is missing, unreadable or malformed.
Snapshot read_snapshot(const std::filesystem::path& file);

// Writes the snapshot, with the folder it is kept for when given, through a sibling temporary
// file and a rename; a failure is logged as "watcher: cannot save snapshot for {folder}:
// {error}", answered false and otherwise ignored.
bool save_snapshot(const Snapshot& snapshot, const std::filesystem::path& file,
                   std::string_view folder_path, const RecordFolder* folder = nullptr);

// Wall-clock seconds since 1970 (0 before it), the time of `seen` and of renames.
uint64_t unix_time_seconds();

} // namespace zilk::watcher
