#pragma once
// A watched folder's history follows the local folder, not its spelling or its scan settings:
// the records kept for it under another path that reaches it or under other settings are found
// by the folder, and what they tell of the files that the folder's own settings take is taken
// over, so that a clip is neither made old nor offered again when the settings or the path
// change.
#include "agent/watcher/file_filter.hpp"
#include "agent/watcher/path_text.hpp"
#include "agent/watcher/snapshot.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zilk::watcher {

// More records than any real use leaves are not looked at for other folders' histories; each
// is still found by its own name.
inline constexpr size_t max_indexed_records = 20000;
// The most sources, each of its own view, that a folder's history is taken from.
inline constexpr size_t max_history_sources = 16;

// The records in the snapshots folder by the folder each was saved for. Every record's
// beginning is read once, at the first question; the saves made since are told to it.
class RecordIndex {
public:
    RecordIndex(std::filesystem::path folder, PathStyle style);

    // The records of one local folder, by file name: those saved for its identity, where it has
    // one, and those saved for its path in any spelling.
    std::vector<std::pair<std::string, const RecordFolder*>>
    of_folder(std::string_view path, const std::optional<platform::FolderIdentity>& identity);
    // What a record says of its folder, if it says anything.
    const RecordFolder* find(const std::string& name);
    void saved(const std::string& name, RecordFolder folder);

private:
    using IdentityKey = std::tuple<uint64_t, uint64_t, uint64_t>;
    void load();
    void add(const std::string& name, RecordFolder folder);
    void remove(const std::string& name);

    std::filesystem::path folder_;
    PathStyle style_;
    bool loaded_ = false;
    std::unordered_map<std::string, RecordFolder> records_;
    std::map<IdentityKey, std::vector<std::string>> by_identity_;
    std::unordered_map<std::string, std::vector<std::string>> by_path_;
};

// Whether two sets of settings take the same files: the scan settings that decide which files
// a scan lists, leaving out the settle time, cloud import and sequence grouping.
bool same_view(const FolderConfig& a, const FolderConfig& b);

// One record of a local folder as a source of another watched folder's history: its files and
// which files its settings take.
struct HistorySource {
    const Snapshot* snapshot;
    const FileFilter* filter;
    bool subfolders = true;
    // Its settings take the same files as the folder being made.
    bool same_view = false;
};

// The history of a folder whose settings take the files of `filter` and `subfolders`, from the
// records of its local folder, oldest first. Each file stands as the newest source whose
// settings take it tells: recorded there, or not recorded (not yet handled) when that source
// takes it and does not hold it. Files that no source takes are not in the history. Renames are
// kept from every source, the last `max_renames` by time.
Snapshot merge_history(std::span<const HistorySource> oldest_first, const FileFilter& filter,
                       bool subfolders);

} // namespace zilk::watcher
