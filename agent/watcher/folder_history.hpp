#pragma once
// A watched folder's history follows the local folder, not its spelling or its scan settings:
// the records kept for it under another path that reaches it or under other settings are found
// by the folder, and what they tell of the files that the folder's own settings take is taken
// over, so that a clip is neither made old nor offered again when the settings or the path
// change.
#include "agent/watcher/earlier_records.hpp"
#include "agent/watcher/file_filter.hpp"
#include "agent/watcher/path_text.hpp"
#include "agent/watcher/snapshot.hpp"
#include "base/json.hpp"
#include "platform/file_saver.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zilk::watcher {

// The most sources, each of its own view, that a folder's history is taken from.
inline constexpr size_t max_history_sources = 16;
// The most records a folder's list names; past it, the oldest is found by its own name only.
inline constexpr size_t max_listed_records = 64;
// The records' beginnings and lists kept in memory; past it, they are read again as needed.
inline constexpr size_t max_known_records = 20000;
// What is read of a list file, far above what the agent writes there: a larger one is damaged
// or crafted, and the newest of the names read are kept, so that the work is that of a list.
inline constexpr size_t max_list_names_read = 2 * max_listed_records;
inline constexpr size_t max_list_file_bytes = 64 * 1024;

// Where a record stands among its folder's records, as `newer_record` ranks them: its number,
// then when it was saved; none for a name that tells no folder, which stands below every record.
using RecordRank = std::optional<std::pair<uint64_t, uint64_t>>;
inline RecordRank rank_of(const RecordFolder* folder) {
    return folder ? RecordRank(std::pair{folder->order, folder->saved}) : std::nullopt;
}

// Leaves in `items` one of each name and, past `most`, only the newest `most`: a name that tells
// no folder goes first, and of two that stand the same, the one earlier in the list. `keep` stays
// whatever it is, and the others keep their order. Each name is ranked once at most, and the work
// is linear in the names: `name_of(item)` gives an item's name, `rank(item)` where its record
// stands.
template <typename Item, typename NameOf, typename Rank>
void keep_newest(std::vector<Item>& items, size_t most, std::string_view keep, NameOf name_of,
                 Rank rank) {
    if (items.size() <= std::min<size_t>(most, 1)) {
        return; // one name with room for it: nothing to look at (most lists hold one)
    }
    std::vector<char> stays(items.size(), 1);
    size_t left = 0;
    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            stays[i] = seen.insert(std::string_view(name_of(items[i]))).second ? 1 : 0;
            left += stays[i];
        }
    }
    if (left > most) {
        struct Ranked {
            RecordRank rank;
            size_t at;
        };
        std::vector<Ranked> ranked;
        ranked.reserve(left);
        size_t room = most;
        for (size_t i = 0; i < items.size(); ++i) {
            if (!stays[i]) {
                continue;
            }
            if (!keep.empty() && std::string_view(name_of(items[i])) == keep) {
                room -= room > 0 ? 1 : 0;
                continue;
            }
            ranked.push_back({rank(items[i]), i});
        }
        if (ranked.size() > room) {
            auto newer = [](const Ranked& a, const Ranked& b) {
                return a.rank != b.rank ? a.rank > b.rank : a.at > b.at;
            };
            std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(room),
                             ranked.end(), newer);
            for (size_t j = room; j < ranked.size(); ++j) {
                stays[ranked[j].at] = 0;
            }
        }
    }
    size_t out = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (stays[i]) {
            if (out != i) {
                items[out] = std::move(items[i]);
            }
            ++out;
        }
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(out), items.end());
}

// The records of the snapshots folder by the local folder each was saved for. Beside the
// records, in `folders/`, each local folder has a short list of its records' names, one under its
// identity and one under its path: finding a folder's records reads its lists and the beginnings
// of the records they name, however many other records there are. A list is saved before the
// first save of a record it names, so that no record is on disk that its folder cannot find.
// Files are read as they are to be: what waits in the saver's line counts, not the disk. What is
// on disk is what the saver said it wrote, or what was found there.
class RecordIndex {
public:
    // `ending` says whether the agent is ending: a lookup that waits for the records saved before
    // the lists were kept stops waiting then, and answers none, and no record is saved from
    // then on, since none could tell all that the folder's history holds.
    RecordIndex(std::filesystem::path folder, PathStyle style,
                std::shared_ptr<platform::FileSaver> saver, std::function<bool()> ending = {});
    // Stops finding the records saved before the lists were kept, if it has not finished.
    ~RecordIndex();
    RecordIndex(RecordIndex&&) noexcept;
    RecordIndex& operator=(RecordIndex&&) noexcept;

    // The records of one local folder, by file name (what is answered stays until the next
    // call of `of_folder` or `save`): those saved for its identity, where it has
    // one, and those saved for its path in any spelling. `own` names the record of the folder
    // being looked up: while the records saved before the lists were kept are still being found,
    // this waits only for those that may be newer than it (all of them, without it).
    std::vector<std::pair<std::string, const RecordFolder*>>
    of_folder(std::string_view path, const std::optional<platform::FolderIdentity>& identity,
              const std::string& own = {});
    // What a record says of its folder, if it says anything.
    const RecordFolder* find(const std::string& name);
    // A record's text as it is to be.
    std::expected<std::string, RecordError> read(const std::string& name);
    // The number of the next record saved: above every record looked at or saved so far.
    uint64_t next_order() const { return highest_ + 1; }

    // Puts a record's save in the saver's line, after what its folder's lists need; then takes
    // away the records that a newer record of the same path and view tells all of, once that one
    // is on disk and named by its path's list there (`live`: a record that a watched folder
    // keeps, which is never taken away). `done` hears every write's outcome until the record is
    // on disk; a refused one is tried again.
    void save(const std::string& name, const RecordFolder& folder, std::string text,
              const std::function<bool(const std::string&)>& live, platform::FileSaver::Done done);
    // Whether the last save of this record failed, since last asked.
    bool take_failed(const std::string& name);
    // Tries one file the disk refused again, when none is being tried, and every one once that
    // one is written: little work while the disk stays full, all of it once there is room.
    void probe_room();

    // A step of folding the records saved before the lists were kept into their folders' lists,
    // bounded by `max_fold_names_a_step` names taken in or folded, whatever the number of records
    // or of names in `earlier.json`; called between the Watcher's ticks. Answers whether there is
    // nothing left to do.
    bool keep_up();
    // How many times a record's beginning was looked up (in memory or on disk): the work that
    // finding folders and folding lists costs.
    size_t lookups() const { return lookups_; }

    const std::filesystem::path& folder() const { return folder_; }
    platform::FileSaver& saver() { return *saver_; }

private:
    struct List {
        std::vector<std::string> names;
        // Something that is no file stands in its place: no save could put it there.
        bool no_file = false;
    };
    List& list(const std::string& file);
    const RecordFolder* head(const std::string& name);
    void begin_upgrade();
    void take_earlier(size_t most);
    void absorb(const std::string& file, std::vector<std::string> names);
    void bound_names(std::vector<std::string>& names, const std::string& keep);
    bool wait_earlier(std::string_view path, const std::string& own);
    void finish_upgrade();
    void save_mark();
    void save_list(const std::string& file, List& list);
    void prune(const std::string& file, List& list, const std::string& keep,
               const std::function<bool(const std::string&)>& live);
    void bound(List& list, const std::string& keep);
    void forget_if_full();
    std::vector<std::filesystem::path>
    not_worth_writing(const std::string& name, const RecordFolder& folder,
                      const std::function<bool(const std::string&)>& live);

    std::filesystem::path folder_;
    PathStyle style_;
    std::shared_ptr<platform::FileSaver> saver_;
    std::function<bool()> ending_;
    // A lookup stopped waiting for the agent's end.
    bool ended_ = false;
    bool upgrade_begun_ = false;
    // Every record was already listed, and nothing was there to list: the mark that says so is
    // saved with the first record, so that a lookup alone makes no folder.
    bool mark_due_ = false;
    uint64_t highest_ = 0;
    size_t lookups_ = 0;
    // The number of the last save or removal asked of the saver.
    uint64_t asked_ = 0;
    // By list file name.
    std::unordered_map<std::string, List> lists_;
    // By record name; none for a record that tells no folder or cannot be read.
    std::unordered_map<std::string, std::optional<RecordFolder>> heads_;
    // The list files found larger than a list, said once each.
    std::unordered_set<std::string> overfull_said_;
    // What the saver said of the files, shared with its thread.
    struct Outcomes;
    std::shared_ptr<Outcomes> outcomes_;
    // The records saved before the lists were kept, while they are found and folded in.
    std::unique_ptr<EarlierRecords> earlier_;
};

// A record's file name as a list may name it: a plain name of a file of the records' folder, on
// every system; no folder, nothing hidden, no device.
bool is_record_name(std::string_view name);
// The lists a record of this folder belongs to: under its identity, where it has one, and under
// its path.
std::vector<std::string> record_lists(const RecordFolder& folder, PathStyle style);

// The name of a local folder's list of records under its identity, and under its path.
std::string identity_list_name(const platform::FolderIdentity& identity);
std::string path_list_name(std::string_view path, PathStyle style);
// Whether a name is one of those two forms exactly, as they are written: a plain file name of
// the lists folder, whatever the system.
bool is_list_name(std::string_view name);

// Whether two sets of settings take the same files: the scan settings that decide which files
// a scan lists, leaving out the settle time, cloud import and sequence grouping.
bool same_view(const FolderConfig& a, const FolderConfig& b);

// Whether record `newer` tells all that `older`, of the same path and view, tells: its files were
// listed later, and it saw none that it had not recorded yet, of which it would tell nothing.
bool tells_all_of(const RecordFolder& newer, const RecordFolder& older);

// One record of a local folder as a source of another watched folder's history: its files and
// which files its settings take.
struct HistorySource {
    const Snapshot* snapshot;
    const FileFilter* filter;
    bool subfolders = true;
    // Its settings take the same files as the folder being made.
    bool same_view = false;
    // The files its listing saw and had not recorded yet, in byte order.
    std::span<const std::string> settling = {};
};

// The history of a folder whose settings take the files of `filter` and `subfolders`, from the
// records of its local folder, oldest first by when their files were listed. Each file stands as
// the newest source whose settings take it and that tells of it: recorded there, or gone (not
// recorded, and not seen settling there). A source that saw a file settling tells nothing of it:
// its own watch had not handled it, whatever another watch with another settle time had. Files
// that no source takes are not in the history. Renames are kept from every source, the last
// `max_renames` by time. `settling`, when given, gets the files that the newest source telling
// of them saw settling and that the history does not hold, in byte order.
Snapshot merge_history(std::span<const HistorySource> oldest_first, const FileFilter& filter,
                       bool subfolders, std::vector<std::string>* settling = nullptr);

} // namespace zilk::watcher
