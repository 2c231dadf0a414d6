#pragma once
// The steps of one folder pass, in the order the pass takes them. Each works on what the step
// before it left and reads no clock: the times are handed in. Only pair_renames (through its
// fingerprint reader) and read_settled_file read files.
#include "agent/watcher/folder_pass.hpp"
#include "agent/watcher/folder_scan.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zilk::watcher {

using ListedFile = std::pair<std::string, Entry>;
using RenamePair = std::pair<std::string, std::string>;

// What differs between the snapshot and the listing, each list in byte order of the paths.
struct ListingDiff {
    // Recorded but not listed. A file below a folder that could not be listed whole is not
    // counted: it may well still be there.
    std::vector<std::string> vanished;
    // Listed but not recorded.
    std::vector<ListedFile> appeared;
    // Listed and recorded with another size or last-write time; the cloud flag alone is no
    // change.
    std::vector<ListedFile> changed;
};
ListingDiff diff_listing(const std::map<std::string, Entry>& recorded, const ScanResult& scan);

// Drops the settle record of every file that the listing no longer holds, except below a
// folder that could not be listed whole. Answers the dropped records' entries: files not
// recorded yet that were renamed away or removed since they were last listed.
std::vector<Entry> drop_unlisted_settle_records(std::map<std::string, SettleRecord>& settle,
                                                const ScanResult& scan);

// A file's fingerprint by its relative path; none when it cannot be read.
using FingerprintReader = std::function<std::optional<uint64_t>(const std::string& relative)>;

// What earlier passes tell the pairing, each optional.
struct RenameClues {
    // Entries that the previous pass removed; their new names may only now be listed. Each is
    // paired by its fingerprint alone, after the vanished files, unless its own name is back.
    const std::map<std::string, Entry>* lately_removed = nullptr;
    // Files not recorded yet that are gone since the last listing (from
    // drop_unlisted_settle_records): their new names are among the candidates too.
    const std::vector<Entry>* unrecorded_vanished = nullptr;
    // The settle table after the unlisted records were dropped: a candidate in it was listed
    // beside the vanished files already, so its size and time alone do not make it one of them.
    const std::map<std::string, SettleRecord>* listed_before = nullptr;
};

// Pairs vanished files with appeared ones of the same size and last-write time (empty files
// never). One fresh candidate for one file of its size and time that has gone (vanished,
// lately removed or not recorded yet) is paired unread; otherwise the one candidate whose
// fingerprint alone equals the recorded one is (cloud placeholders are never read, and a
// vanished file without a fingerprint then stays unpaired). Each candidate is read at most once.
std::vector<RenamePair> pair_renames(const std::map<std::string, Entry>& recorded,
                                     const std::vector<std::string>& vanished,
                                     const std::vector<ListedFile>& appeared,
                                     const FingerprintReader& fingerprint,
                                     const RenameClues& clues = {});

// Moves each pair's entry (from the snapshot, or from the lately removed ones) to its new
// name (taking the listed cloud flag), records the rename at `wall_seconds` in the capped list,
// and takes both names out of the difference and the new name out of the settle table.
void apply_renames(Scanner& scanner, std::vector<RenamePair> pairs, ListingDiff& diff,
                   uint64_t wall_seconds, FolderPassResult& result);

// Forgets the vanished files that were not renamed; answers their entries.
std::map<std::string, Entry> remove_vanished(Snapshot& snapshot,
                                             const std::vector<std::string>& vanished,
                                             FolderPassResult& result);

struct SettledFile {
    std::string path;
    bool is_new = false;
    Entry scanned;
    bool operator==(const SettledFile&) const = default;
};

struct SettleOutcome {
    // New files, then changed ones, that have kept their size and time for the settle time.
    std::vector<SettledFile> settled;
    // The group keys of the sequences of which a frame is still settling.
    std::set<std::string> settling_sequences;
    uint64_t settling_count = 0;
};

// Starts or keeps each appeared and changed file's settle time, measured from the first pass
// that saw its present size and last-write time; a file whose size or time changed starts
// afresh, refused reads forgotten.
SettleOutcome settle_files(std::map<std::string, SettleRecord>& settle, const ListingDiff& diff,
                           MonotonicTime now, const FolderConfig& config);

struct HoldBack {
    std::vector<SettledFile> to_record;
    // Placeholders not downloaded yet, while cloud files are not imported.
    std::vector<std::string> cloud_waiting;
    // Settled frames that wait for a frame of their sequence still settling.
    uint64_t waiting_for_sequence = 0;
};

// Keeps back the settled files that must wait; their settle records stay.
HoldBack hold_back(std::vector<SettledFile> settled,
                   const std::set<std::string>& settling_sequences, const FolderConfig& config);

struct FileReads {
    std::optional<uint64_t> fp;
    std::optional<std::string> rejection;
    // Nothing was at the path any more when the file was opened: it was renamed away or removed
    // after the listing. That says nothing about its content; the next pass looks again.
    bool vanished = false;
    // The file could not be opened or read for now (refused, locked by another program, a share
    // that dropped): no verdict either; the next pass reads it again.
    bool unreadable = false;
};

// The fingerprint and the media check of a file about to be recorded, both read through one
// opening of the file (through `access`), so that a rename in between changes nothing. A cloud
// placeholder is never opened: it gets neither.
FileReads read_settled_file(const std::filesystem::path& root, const SettledFile& file,
                            const FolderAccess& access = {});

// The wait before the first read again of a settled file that refused to be read (about the
// service's tick). Each refusal after it doubles the wait, up to the scanner's longest: a file
// that stays locked costs a read now and then, and its folder is not passed for it meanwhile.
inline constexpr auto first_read_wait = std::chrono::milliseconds(500);

// Whether a settled file is read at a pass at `now`: unless a refusal set a time to read it
// again that is still more than half its wait away. Reading up to half a wait early lets one
// pass take the reads of many refused files that fall due near each other.
bool due_to_read(const SettleRecord& record, MonotonicTime now);

// Sets when to read a file again after it refused a read at `now`.
void wait_after_refusal(SettleRecord& record, MonotonicTime now, MonotonicTime::duration longest);

// Records a settled file with what was read of it, keeping its first sighting (or stamping
// `wall_seconds`), and reports it as rejected, new (also when it was rejected before) or
// changed.
void record_settled_file(Scanner& scanner, const SettledFile& file, FileReads reads,
                         uint64_t wall_seconds, FolderPassResult& result);

} // namespace zilk::watcher
