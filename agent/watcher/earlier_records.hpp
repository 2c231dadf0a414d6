#pragma once
// The records saved before each local folder kept a list of its records. The first start that
// keeps lists finds them once, on a thread of its own, so that the Watcher's thread goes on
// serving folders meanwhile; their names are then folded into their folders' own lists through
// the saver, a bounded number at a time, and a small mark tells later starts that there is
// nothing left to find. Those starts read nothing more than a start without such records.
#include "agent/watcher/path_text.hpp"
#include "platform/file_saver.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zilk::watcher {

// The folder of the lists of records, beside the records.
inline constexpr std::string_view lists_folder = "folders";
// Written once every record saved before the lists were kept is in its folders' lists.
inline constexpr std::string_view upgraded_mark = "upgraded.json";
// Where an earlier version kept, once, which lists the records saved before the lists named;
// read once more to fold them into the lists, then taken away.
inline constexpr std::string_view earlier_list = "earlier.json";
// The most of those records found; past it, the others are found by their own names only.
inline constexpr size_t max_earlier_records = 1'000'000;
// The most saves of lists that the folding keeps in the saver's line at once: the line stays
// short for the records that new footage waits for.
inline constexpr size_t max_folds_in_line = 256;
// The most names that one step of the folding takes in or folds into lists, so that the
// Watcher's thread is not held.
inline constexpr size_t max_fold_names_a_step = 4096;
// The most names read from `earlier.json`: two lists name each record.
inline constexpr size_t max_kept_names = 2 * max_earlier_records;

class EarlierRecords {
public:
    // Begins to find the records of `folder` on a thread of its own: from `earlier.json` where an
    // earlier version or start left it, else by reading the beginning of every record there, the
    // most recently written first. What it found is kept in `earlier.json` once the listing ends,
    // or when the agent ends first, so that a later start goes on from there: from the record
    // where it stopped, when that record is still there as it was, else from the beginning.
    // Of each list, the newest names are kept (`max_listed_records`), as the list itself keeps
    // them. An `earlier.json` that cannot be read, or that is no file, is said once in the log
    // and set aside: the records are listed again, and nothing is kept in place of no file.
    EarlierRecords(std::filesystem::path folder, PathStyle style,
                   std::shared_ptr<platform::FileSaver> saver);
    // Stops the thread and waits for it.
    ~EarlierRecords();
    // Stops the listing once the record it reads now is read, keeping what it found for a
    // later start; the thread ends then.
    void stop();
    EarlierRecords(const EarlierRecords&) = delete;
    EarlierRecords& operator=(const EarlierRecords&) = delete;

    // What was found since last taken, by list: of a list's names, taken whole, until `most`
    // names are; and the highest number of the records found so far.
    struct Found {
        std::vector<std::pair<std::string, std::vector<std::string>>> listed;
        uint64_t highest = 0;
    };
    Found take(size_t most);
    // What was found for one list since last taken.
    std::vector<std::string> take(const std::string& list);
    // Whether every record last written at or after `since` (nanoseconds since 1970; none: every
    // record) has been found, and waiting until it has.
    bool found_since(std::optional<uint64_t> since) const;
    // Answers false, before then, once `ending` says that the agent is ending.
    bool wait_found(std::optional<uint64_t> since, const std::function<bool()>& ending);
    // Whether every record has been found; and whether some are known to be left (the folder has
    // been listed).
    bool all_found() const;
    bool some_left() const;
    // How many records were found in all (once every one has been).
    size_t count() const;
    // Whether `earlier.json` is there (read at the start, or kept since for a later start), to be
    // taken away once every name is folded.
    bool from_earlier_list() const;

    // The names found for a list that it does not hold yet, on the Watcher's thread. `add`
    // notes some, and calls `bound` on a list's once it holds twice `max_listed_records`; `fold`
    // hands them over to be saved with the list, and answers what notes the save's outcome;
    // `drop` leaves them out once the list turned out to hold them already.
    const std::vector<std::string>* unfolded(const std::string& list) const;
    void add(const std::string& list, std::vector<std::string> names,
             const std::function<void(std::vector<std::string>&)>& bound);
    platform::FileSaver::Done fold(const std::string& list);
    void drop(const std::string& list, const std::vector<std::string>& held);
    // Leaves a list out of the folding, said once, since something that is no file stands in its
    // place: its records are found by their own names only.
    void set_aside(const std::string& list);
    // A list with names to fold in, while the line has room for its save.
    std::optional<std::string> next_to_fold() const;
    // Whether every record was found and every list that names them is on disk.
    bool folded() const;
    // Whether a save of a list failed: the records are listed again at the next start.
    bool failed() const;
    // How many records' beginnings were read to rank the names `earlier.json` gives: each once
    // at most, however many lists name it.
    size_t records_ranked() const;

    struct Shared;

private:
    static void run(Shared& shared);

    std::shared_ptr<Shared> shared_;
    std::unordered_map<std::string, std::vector<std::string>> unfolded_;
    std::unordered_set<std::string> set_aside_;
    std::thread thread_;
};

} // namespace zilk::watcher
