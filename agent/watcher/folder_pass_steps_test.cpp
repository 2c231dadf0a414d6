#include "agent/watcher/folder_pass_steps.hpp"

#include "agent/watcher/import_items.hpp"
#include "agent/watcher/test_tree.hpp"

#include <gtest/gtest.h>

namespace zilk::watcher {
namespace {

using namespace std::chrono_literals;
using test::movie_bytes;
using test::put_file;
namespace fs = std::filesystem;
using Paths = std::vector<std::string>;
using Pairs = std::vector<RenamePair>;

const MonotonicTime t0 = MonotonicTime{} + 1000h;

Entry file(uint64_t size, uint64_t mtime, std::optional<uint64_t> fp = std::nullopt,
           bool cloud = false) {
    Entry e;
    e.size = size;
    e.mtime = mtime;
    e.fp = fp;
    e.cloud = cloud;
    return e;
}

ScanResult listing(std::vector<ListedFile> files, Paths incomplete = {}) {
    ScanResult scan;
    scan.files = std::move(files);
    scan.incomplete_folders = std::move(incomplete);
    return scan;
}

Paths paths_of(const std::vector<ListedFile>& files) {
    Paths out;
    for (const auto& f : files) {
        out.push_back(f.first);
    }
    return out;
}

TEST(ListingDiff, FindsVanishedAppearedAndChangedFiles) {
    const std::map<std::string, Entry> recorded = {
        {"a.mov", file(10, 1)},      {"b.mov", file(10, 1)},     {"c.mov", file(10, 1)},
        {"d.mov", file(10, 1)},      {"sub/e.mov", file(10, 1)}, {"sub/deep/f.mov", file(10, 1)},
        {"subway.mov", file(10, 1)},
    };
    struct Case {
        const char* name;
        ScanResult scan;
        Paths vanished, appeared, changed;
    };
    const Case cases[] = {
        {"all as recorded",
         listing({{"a.mov", file(10, 1)},
                  {"b.mov", file(10, 1)},
                  {"c.mov", file(10, 1)},
                  {"d.mov", file(10, 1)},
                  {"sub/deep/f.mov", file(10, 1)},
                  {"sub/e.mov", file(10, 1)},
                  {"subway.mov", file(10, 1)}}),
         {},
         {},
         {}},
        {"size, time and cloud flag",
         listing({{"a.mov", file(11, 1)},
                  {"b.mov", file(10, 2)},
                  {"c.mov", file(10, 1, std::nullopt, true)},
                  {"new.mov", file(5, 5)}}),
         {"d.mov", "sub/deep/f.mov", "sub/e.mov", "subway.mov"},
         {"new.mov"},
         {"a.mov", "b.mov"}},
        {"a subfolder listed part-way keeps what it held",
         listing({{"a.mov", file(10, 1)}, {"sub/g.mov", file(1, 1)}}, {"sub"}),
         {"b.mov", "c.mov", "d.mov", "subway.mov"},
         {"sub/g.mov"},
         {}},
        {"the root listed part-way keeps everything",
         listing({{"a.mov", file(12, 1)}}, {""}),
         {},
         {},
         {"a.mov"}},
    };
    for (const auto& c : cases) {
        ListingDiff diff = diff_listing(recorded, c.scan);
        EXPECT_EQ(diff.vanished, c.vanished) << c.name;
        EXPECT_EQ(paths_of(diff.appeared), c.appeared) << c.name;
        EXPECT_EQ(paths_of(diff.changed), c.changed) << c.name;
    }
}

TEST(SettleRecords, AreDroppedWithTheirFileUnlessItsFolderWasListedPartWay) {
    std::map<std::string, SettleRecord> settle = {
        {"a.mov", {file(1, 1), t0}},
        {"gone.mov", {file(2, 2), t0}},
        {"part/b.mov", {file(1, 1), t0}},
        {"partly.mov", {file(3, 3), t0}},
    };
    auto dropped = drop_unlisted_settle_records(settle, listing({{"a.mov", file(1, 1)}}, {"part"}));
    Paths left;
    for (const auto& [path, record] : settle) {
        left.push_back(path);
    }
    EXPECT_EQ(left, (Paths{"a.mov", "part/b.mov"}));
    EXPECT_EQ(dropped, (std::vector<Entry>{file(2, 2), file(3, 3)}));

    // The same at or below an entry that could not be read.
    settle = {
        {"unread.mov", {file(1, 1), t0}},
        {"link/b.mov", {file(2, 2), t0}},
        {"linked.mov", {file(3, 3), t0}},
    };
    ScanResult unread = listing({});
    unread.unread_entries = {"link", "unread.mov"};
    dropped = drop_unlisted_settle_records(settle, unread);
    left.clear();
    for (const auto& [path, record] : settle) {
        left.push_back(path);
    }
    EXPECT_EQ(left, (Paths{"link/b.mov", "unread.mov"}));
    EXPECT_EQ(dropped, (std::vector<Entry>{file(3, 3)}));
}

TEST(RenamePairing, PairsBySizeAndTimeAndReadsOnlyToTellCandidatesApart) {
    struct Case {
        const char* name;
        std::map<std::string, Entry> recorded;
        std::vector<ListedFile> appeared;
        Pairs pairs;
        Paths read;
        // What earlier passes left.
        std::map<std::string, Entry> lately_removed = {};
        std::vector<Entry> unrecorded_vanished = {};
        Paths listed_before = {};
    };
    const Case cases[] = {
        {"one for one, unread",
         {{"a.mov", file(10, 1, 7)}},
         {{"b.mov", file(10, 1)}},
         {{"a.mov", "b.mov"}},
         {}},
        {"another time", {{"a.mov", file(10, 1, 7)}}, {{"b.mov", file(10, 2)}}, {}, {}},
        {"empty files", {{"a.mov", file(0, 1, 7)}}, {{"b.mov", file(0, 1)}}, {}, {}},
        {"two candidates told apart",
         {{"a.mov", file(10, 1, 8)}},
         {{"b.mov", file(10, 1)}, {"c.mov", file(10, 1)}},
         {{"a.mov", "c.mov"}},
         {"b.mov", "c.mov"}},
        {"two equal copies",
         {{"a.mov", file(10, 1, 9)}},
         {{"x/b.mov", file(10, 1)}, {"x/c.mov", file(10, 1)}},
         {},
         {"x/b.mov", "x/c.mov"}},
        {"no fingerprint recorded",
         {{"a.mov", file(10, 1)}},
         {{"b.mov", file(10, 1)}, {"c.mov", file(10, 1)}},
         {},
         {}},
        {"two vanished, one candidate",
         {{"a.mov", file(10, 1, 8)}, {"z.mov", file(10, 1, 7)}},
         {{"c.mov", file(10, 1)}},
         {{"a.mov", "c.mov"}},
         {"c.mov"}},
        {"a placeholder is never read",
         {{"a.mov", file(10, 1, 8)}},
         {{"b.mov", file(10, 1)}, {"c.mov", file(10, 1, std::nullopt, true)}},
         {},
         {"b.mov"}},
        {"an unreadable candidate",
         {{"a.mov", file(10, 1, 8)}},
         {{"b.mov", file(10, 1)}, {"locked.mov", file(10, 1)}},
         {},
         {"b.mov", "locked.mov"}},
        {"each candidate is read once",
         {{"a.mov", file(10, 1, 7)}, {"z.mov", file(10, 1, 8)}},
         {{"b.mov", file(10, 1)}, {"c.mov", file(10, 1)}},
         {{"a.mov", "b.mov"}, {"z.mov", "c.mov"}},
         {"b.mov", "c.mov"}},
        {"a file not recorded yet has gone too: its new name may be the candidate",
         {{"a.mov", file(10, 1, 8)}},
         {{"b.mov", file(10, 1)}},
         {},
         {"b.mov"},
         {},
         {file(10, 1)}},
        {"a candidate listed before, beside the vanished file",
         {{"a.mov", file(10, 1, 8)}},
         {{"b.mov", file(10, 1)}},
         {},
         {"b.mov"},
         {},
         {},
         {"b.mov"}},
        {"a candidate listed before, with the vanished file's fingerprint",
         {{"a.mov", file(10, 1, 7)}},
         {{"b.mov", file(10, 1)}},
         {{"a.mov", "b.mov"}},
         {"b.mov"},
         {},
         {},
         {"b.mov"}},
        {"lately removed, paired by fingerprint after the vanished files",
         {{"z.mov", file(10, 1, 8)}},
         {{"b.mov", file(10, 1)}, {"c.mov", file(10, 1)}},
         {{"z.mov", "c.mov"}, {"a.mov", "b.mov"}},
         {"b.mov", "c.mov"},
         {{"a.mov", file(10, 1, 7)}}},
        {"lately removed, another fingerprint",
         {},
         {{"b.mov", file(10, 1)}},
         {},
         {"b.mov"},
         {{"a.mov", file(10, 1, 9)}}},
        {"lately removed without a fingerprint",
         {},
         {{"b.mov", file(10, 1)}},
         {},
         {},
         {{"a.mov", file(10, 1)}}},
        {"lately removed and back under its own name",
         {},
         {{"b.mov", file(10, 1)}},
         {},
         {},
         {{"b.mov", file(10, 1, 7)}}},
    };
    const std::map<std::string, uint64_t> on_disk = {
        {"b.mov", 7}, {"c.mov", 8}, {"x/b.mov", 9}, {"x/c.mov", 9}};
    for (const auto& c : cases) {
        Paths read;
        Paths vanished;
        for (const auto& [path, entry] : c.recorded) {
            vanished.push_back(path);
        }
        std::map<std::string, SettleRecord> listed_before;
        for (const std::string& path : c.listed_before) {
            listed_before[path] = {file(10, 1), t0};
        }
        auto pairs =
            pair_renames(c.recorded, vanished, c.appeared,
                         [&](const std::string& rel) -> std::optional<uint64_t> {
                             read.push_back(rel);
                             auto it = on_disk.find(rel);
                             return it == on_disk.end() ? std::nullopt : std::optional(it->second);
                         },
                         {&c.lately_removed, &c.unrecorded_vanished, &listed_before});
        EXPECT_EQ(pairs, c.pairs) << c.name;
        EXPECT_EQ(read, c.read) << c.name;
    }
}

TEST(RenameApplying, MovesTheEntryStampsTheRenameAndRemovesTheRest) {
    Scanner scanner;
    Entry moved = file(10, 1, 7);
    moved.seen = 55;
    moved.bad = true;
    scanner.snapshot.files = {{"a.mov", moved}, {"gone.mov", file(3, 3)}};
    scanner.settle["b.mov"] = {file(10, 1), t0};
    ListingDiff diff;
    diff.vanished = {"a.mov", "gone.mov"};
    diff.appeared = {{"b.mov", file(10, 1, std::nullopt, true)}, {"new.mov", file(4, 4)}};
    FolderPassResult result;

    apply_renames(scanner, {{"a.mov", "b.mov"}}, diff, 1234, result);
    remove_vanished(scanner.snapshot, diff.vanished, result);

    Entry expected = moved;
    expected.cloud = true; // as listed now
    EXPECT_EQ(scanner.snapshot.files, (std::map<std::string, Entry>{{"b.mov", expected}}));
    ASSERT_EQ(scanner.snapshot.renames.size(), 1u);
    EXPECT_EQ(scanner.snapshot.renames[0], (Rename{"a.mov", "b.mov", 1234}));
    EXPECT_TRUE(scanner.settle.empty());
    EXPECT_EQ(paths_of(diff.appeared), Paths{"new.mov"});
    EXPECT_EQ(result.renames, (Pairs{{"a.mov", "b.mov"}}));
    EXPECT_EQ(result.removed_files, Paths{"gone.mov"});
}

TEST(SettleTimes, StartWhenSizeAndTimeLastChangedAndHoldSequences) {
    FolderConfig config;
    config.settle = 3s;
    struct Case {
        const char* name;
        std::optional<SettleRecord> record; // of "r/f_0001.png"
        std::chrono::seconds settle;
        bool settled;
        MonotonicTime since;
    };
    const Entry now_entry = file(10, 5);
    const Case cases[] = {
        {"first seen", std::nullopt, 3s, false, t0},
        {"unchanged for the settle time", SettleRecord{file(10, 5), t0 - 3s}, 3s, true, t0 - 3s},
        {"unchanged for less", SettleRecord{file(10, 5), t0 - 2s}, 3s, false, t0 - 2s},
        {"grown since", SettleRecord{file(9, 5), t0 - 9s}, 3s, false, t0},
        {"touched since", SettleRecord{file(10, 4), t0 - 9s}, 3s, false, t0},
        {"a record from the future", SettleRecord{file(10, 5), t0 + 9s}, 3s, false, t0 + 9s},
        {"no settle time", std::nullopt, 0s, true, t0},
    };
    for (const auto& c : cases) {
        config.settle = c.settle;
        std::map<std::string, SettleRecord> settle;
        if (c.record) {
            settle.emplace("r/f_0001.png", *c.record);
        }
        ListingDiff diff;
        diff.appeared = {{"r/f_0001.png", now_entry}};
        SettleOutcome out = settle_files(settle, diff, t0, config);
        EXPECT_EQ(out.settled.size(), c.settled ? 1u : 0u) << c.name;
        EXPECT_EQ(out.settling_count, c.settled ? 0u : 1u) << c.name;
        EXPECT_EQ(out.settling_sequences.size(), c.settled ? 0u : 1u) << c.name;
        ASSERT_EQ(settle.count("r/f_0001.png"), 1u) << c.name;
        EXPECT_EQ(settle.at("r/f_0001.png").since, c.since) << c.name;
        EXPECT_EQ(settle.at("r/f_0001.png").entry, now_entry) << c.name;
    }

    // New files first, then changed ones; a settling frame names its sequence only when
    // sequences are grouped there.
    config.settle = 3s;
    config.sequence_settings = {{"single", false}};
    std::map<std::string, SettleRecord> settle = {{"b.mov", {file(1, 1), t0 - 5s}},
                                                  {"a.mov", {file(1, 1), t0 - 5s}}};
    ListingDiff diff;
    diff.appeared = {
        {"b.mov", file(1, 1)}, {"r/f_0002.png", file(1, 1)}, {"single/s_01.png", file(1, 1)}};
    diff.changed = {{"a.mov", file(1, 1)}};
    SettleOutcome out = settle_files(settle, diff, t0, config);
    EXPECT_EQ(out.settled, (std::vector<SettledFile>{{"b.mov", true, file(1, 1)},
                                                     {"a.mov", false, file(1, 1)}}));
    EXPECT_EQ(out.settling_count, 2u);
    EXPECT_EQ(out.settling_sequences,
              std::set<std::string>{sequence_frame_key("r/f_0002.png")->key});
}

TEST(HoldBack, KeepsFramesOfSettlingSequencesAndUndownloadedPlaceholders) {
    const std::string settling_key = sequence_frame_key("r/f_0001.png")->key;
    const std::vector<SettledFile> settled = {
        {"cloud.mov", true, file(1, 1, std::nullopt, true)},
        {"other/g_0001.png", true, file(1, 1)},
        {"plain.mov", false, file(1, 1)},
        {"r/f_0002.png", true, file(1, 1)},
        {"r/f_0003.png", true, file(1, 1, std::nullopt, true)},
    };
    struct Case {
        const char* name;
        bool import_cloud;
        bool sequences;
        Paths to_record, cloud_waiting;
        uint64_t waiting_for_sequence;
    };
    const Case cases[] = {
        {"placeholders wait", false, true, {"other/g_0001.png", "plain.mov"}, {"cloud.mov"}, 2},
        {"placeholders allowed", true, true, {"cloud.mov", "other/g_0001.png", "plain.mov"}, {}, 2},
        {"sequences not grouped",
         true,
         false,
         {"cloud.mov", "other/g_0001.png", "plain.mov", "r/f_0002.png", "r/f_0003.png"},
         {},
         0},
    };
    for (const auto& c : cases) {
        FolderConfig config;
        config.import_cloud = c.import_cloud;
        config.sequences = c.sequences;
        HoldBack held = hold_back(settled, {settling_key}, config);
        Paths recorded;
        for (const SettledFile& f : held.to_record) {
            recorded.push_back(f.path);
        }
        EXPECT_EQ(recorded, c.to_record) << c.name;
        EXPECT_EQ(held.cloud_waiting, c.cloud_waiting) << c.name;
        EXPECT_EQ(held.waiting_for_sequence, c.waiting_for_sequence) << c.name;
    }
}

// Only what the file's own bytes say is a verdict: a file that cannot be opened or read for now
// gets none, and one that is gone neither.
TEST(SettledFileReads, FingerprintAndCheckAFileButNeverOpenAPlaceholder) {
    zilk::test::TempDir dir;
    put_file(dir.path() / "ok.mov", movie_bytes(100));
    put_file(dir.path() / "text.mov", "just some text");
    put_file(dir.path() / "empty.mov", "");
    put_file(dir.path() / "refused.mov", movie_bytes(100));
    put_file(dir.path() / "folder.mov" / "x", "a folder where a file was");
    FolderAccess refusing;
    refusing.open =
        [](const fs::path& path) -> std::expected<platform::SharedReadFile, platform::FileError> {
        if (path.filename() == "refused.mov") {
            return std::unexpected(platform::FileError{"Permission denied", false, false});
        }
        return platform::SharedReadFile::open(path);
    };
    enum Outcome { read, vanished, unreadable };
    struct Case {
        const char* path;
        bool cloud;
        bool fingerprinted;
        std::string rejection; // empty: accepted
        Outcome outcome = read;
    };
    const Case cases[] = {
        {"ok.mov", false, true, ""},
        {"text.mov", false, true, "it doesn't look like a .mov file"},
        {"empty.mov", false, true, "the file is empty"},
        {"missing.mov", false, false, "", vanished},
        {"gone/missing.mov", false, false, "", vanished},
        {"missing.mov", true, false, ""},
        {"refused.mov", false, false, "", unreadable},
        // Replaced by a folder since the listing: it opens, but cannot be read as a file.
        {"folder.mov", false, false, "", unreadable},
    };
    for (const auto& c : cases) {
        FileReads reads =
            read_settled_file(dir.path(), {c.path, true, file(1, 1, {}, c.cloud)}, refusing);
        EXPECT_EQ(reads.vanished, c.outcome == vanished) << c.path;
        EXPECT_EQ(reads.unreadable, c.outcome == unreadable) << c.path;
        if (c.fingerprinted) {
            EXPECT_EQ(reads.fp, fingerprint_file(dir.path() / c.path).value()) << c.path;
        } else {
            EXPECT_EQ(reads.fp, std::nullopt) << c.path;
        }
        EXPECT_EQ(reads.rejection.value_or(""), c.rejection) << c.path;
    }
}

TEST(SettledFileRecording, KeepsTheFirstSightingAndSortsNewChangedAndRejected) {
    struct Case {
        const char* name;
        std::optional<Entry> before;
        bool is_new;
        std::optional<std::string> rejection;
        const char* outcome; // "new", "changed" or "rejected"
        uint64_t seen;
    };
    Entry ok = file(1, 1, 3);
    ok.seen = 77;
    Entry bad = ok;
    bad.bad = true;
    Entry unseen = ok;
    unseen.seen = 0;
    const Case cases[] = {
        {"new", std::nullopt, true, std::nullopt, "new", 1234},
        {"new and rejected", std::nullopt, true, "empty", "rejected", 1234},
        {"changed", ok, false, std::nullopt, "changed", 77},
        {"changed, never stamped", unseen, false, std::nullopt, "changed", 1234},
        {"changed after a rejection", bad, false, std::nullopt, "new", 77},
        {"changed and still rejected", bad, false, "empty", "rejected", 77},
    };
    for (const auto& c : cases) {
        Scanner scanner;
        if (c.before) {
            scanner.snapshot.files["a.mov"] = *c.before;
        }
        scanner.settle["a.mov"] = {file(50, 60), t0};
        FolderPassResult result;
        record_settled_file(scanner, {"a.mov", c.is_new, file(50, 60, std::nullopt, true)},
                            {99, c.rejection}, 1234, result);
        Entry expected = file(50, 60, 99, true);
        expected.seen = c.seen;
        expected.bad = c.rejection.has_value();
        EXPECT_EQ(scanner.snapshot.files.at("a.mov"), expected) << c.name;
        EXPECT_TRUE(scanner.settle.empty()) << c.name;
        std::string outcome = !result.new_files.empty()        ? "new"
                              : !result.changed_files.empty()  ? "changed"
                              : !result.rejected_files.empty() ? "rejected"
                                                               : "none";
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(result.new_files.size() + result.changed_files.size() +
                      result.rejected_files.size(),
                  1u)
            << c.name;
    }
}

// A listing whose entries that `fails` names (by folder and name) cannot be read.
FolderAccess unreadable_entries(std::function<bool(const fs::path&, const std::string&)> fails,
                                platform::FileError error) {
    FolderAccess access;
    access.list = [=](const fs::path& folder) {
        auto listing = platform::list_folder_with_reason(folder);
        if (listing) {
            for (platform::FolderEntry& e : listing->entries) {
                if (fails(folder, e.name)) {
                    e.metadata = std::unexpected(error);
                }
            }
        }
        return listing;
    };
    return access;
}

// A fault of a network share: a listing that stops part-way must not make the rest of the
// folder look removed (and be imported again as new once it is listed whole).
class PartialListing : public ::testing::Test {
protected:
    PartialListing() {
        scanner.root = dir.path() / "Footage";
        scanner.filter = default_file_filter();
        scanner.config.settle = 0s;
        for (const char* rel : {"a.mov", "card/b.mov", "card/c.mov", "card/deep/d.mov"}) {
            put_file(scanner.root / rel, movie_bytes(100));
        }
        auto first = compare_with_scan(scanner, PassTime{t0, 500}, scan());
        EXPECT_EQ(first.new_files.size(), 4u);
    }
    ScanResult scan(const FolderAccess& access = {}) {
        return scan_folder(scanner.root, scanner.filter, true, access);
    }

    zilk::test::TempDir dir;
    Scanner scanner;
};

TEST_F(PartialListing, KeepsTheFolderRecordedFilesForThatPass) {
    const auto recorded = scanner.snapshot.files;
    FolderAccess broken;
    broken.list = [](const fs::path& folder) {
        auto listing = platform::list_folder_with_reason(folder);
        if (listing && folder.filename() == "card") {
            std::erase_if(listing->entries,
                          [](const platform::FolderEntry& e) { return e.name != "b.mov"; });
            listing->broke_off = "The specified network name is no longer available.";
        }
        return listing;
    };
    ScanResult partial = scan(broken);
    EXPECT_EQ(partial.incomplete_folders, Paths{"card"});
    ASSERT_EQ(partial.errors.size(), 1u);
    EXPECT_EQ(partial.errors[0], path_to_text(scanner.root / "card") +
                                     ": The specified network name is no longer available.");
    auto r = compare_with_scan(scanner, PassTime{t0 + 1s, 600}, partial);
    EXPECT_TRUE(r.removed_files.empty());
    EXPECT_FALSE(r.changed_snapshot());
    EXPECT_EQ(scanner.snapshot.files, recorded);

    // Listed whole again: nothing new, and a file really gone is removed then.
    fs::remove(scanner.root / "card/c.mov");
    auto whole = compare_with_scan(scanner, PassTime{t0 + 2s, 700}, scan());
    EXPECT_TRUE(whole.new_files.empty());
    EXPECT_EQ(whole.removed_files, Paths{"card/c.mov"});
}

// A folder that cannot be listed for a pass (a refusal, a share that dropped) keeps its files,
// the folders below it included, until it lists again: none is removed meanwhile, and none is
// new once it lists again. A file that appears elsewhere meanwhile is recorded beside them, so
// the snapshot saved for it keeps them too.
TEST_F(PartialListing, AFolderThatCannotBeListedKeepsItsFilesUntilItListsAgain) {
    struct Case {
        const char* refused; // relative path; "" for the root
        Paths incomplete;
        Paths new_while_refused, new_after;
    };
    const Case cases[] = {
        {"card", {"card"}, {"e.mov"}, {}},
        {"card/deep", {"card/deep"}, {"e.mov"}, {}},
        {"", {}, {}, {"e.mov"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        scanner.snapshot = {};
        scanner.lately_removed = {};
        ASSERT_EQ(compare_with_scan(scanner, PassTime{t0, 500}, scan()).new_files.size(), 4u);
        const auto recorded = scanner.snapshot.files;

        const fs::path refused =
            *c.refused ? (scanner.root / c.refused).make_preferred() : scanner.root;
        FolderAccess refusing;
        refusing.list = [&](const fs::path& folder)
            -> std::expected<platform::FolderListing, platform::ListFolderError> {
            if (folder == refused) {
                return std::unexpected(platform::ListFolderError{"Permission denied", true, false});
            }
            return platform::list_folder_with_reason(folder);
        };
        put_file(scanner.root / "e.mov", movie_bytes(200));
        ScanResult refusal = scan(refusing);
        EXPECT_EQ(refusal.incomplete_folders, c.incomplete);
        EXPECT_EQ(refusal.errors, Paths{path_to_text(refused) + ": Permission denied"});
        auto during = compare_with_scan(scanner, PassTime{t0 + 1s, 600}, refusal);
        EXPECT_EQ(during.removed_files, Paths{});
        EXPECT_EQ(during.new_files, c.new_while_refused);
        for (const auto& [rel, entry] : recorded) {
            EXPECT_EQ(scanner.snapshot.files.count(rel), 1u) << rel;
        }

        auto after = compare_with_scan(scanner, PassTime{t0 + 2s, 700}, scan());
        EXPECT_EQ(after.new_files, c.new_after);
        EXPECT_EQ(after.removed_files, Paths{});
        EXPECT_TRUE(after.renames.empty());
        fs::remove(scanner.root / "e.mov");
    }
}

// A folder known to be gone loses its files: whether the listing of its parent no longer holds
// it, or it went between that listing and its own.
TEST_F(PartialListing, AFolderThatIsGoneLosesItsFiles) {
    const Paths card = {"card/b.mov", "card/c.mov", "card/deep/d.mov"};
    const fs::path away = dir.path() / "away";
    FolderAccess racing;
    racing.list = [&](const fs::path& folder) {
        if (folder == scanner.root / "card") {
            fs::rename(folder, away);
        }
        return platform::list_folder_with_reason(folder);
    };
    ScanResult raced = scan(racing);
    EXPECT_EQ(raced.incomplete_folders, Paths{});
    EXPECT_EQ(raced.errors.size(), 1u);
    auto r = compare_with_scan(scanner, PassTime{t0 + 1s, 600}, raced);
    EXPECT_EQ(r.removed_files, card);

    fs::rename(away, scanner.root / "card");
    EXPECT_EQ(compare_with_scan(scanner, PassTime{t0 + 2s, 700}, scan()).new_files, card);
    fs::remove_all(scanner.root / "card");
    EXPECT_EQ(compare_with_scan(scanner, PassTime{t0 + 3s, 800}, scan()).removed_files, card);
}

// An entry that cannot be read for a pass, for any reason but that nothing is there, keeps what
// was recorded at and below it, and a file that cannot be read gets no verdict: none is
// removed, none offered twice, and one held back is offered once it can be read. Only a
// missing entry is gone, and only the file's own bytes give a verdict.
TEST_F(PartialListing, AnEntryOrAFileThatCannotBeReadForAPassGetsNoVerdict) {
    const platform::FileError refused{"Permission denied", false, false};
    const platform::FileError missing{"No such file or directory", false, true};
    // A listing that still names a.mov, which is gone by the time its metadata is read.
    FolderAccess a_clip_gone;
    a_clip_gone.list = [&](const fs::path& folder) {
        auto listing = platform::list_folder_with_reason(folder);
        if (listing && folder == scanner.root) {
            platform::FolderEntry e;
            e.native_name = fs::path("a.mov").native();
            e.name = "a.mov";
            e.metadata = std::unexpected(missing);
            listing->entries.push_back(std::move(e));
        }
        return listing;
    };
    FolderAccess new_clip_refused;
    new_clip_refused.open =
        [&](const fs::path& path) -> std::expected<platform::SharedReadFile, platform::FileError> {
        if (path.filename() == "new.mov") {
            return std::unexpected(refused);
        }
        return platform::SharedReadFile::open(path);
    };
    struct Case {
        const char* name;
        FolderAccess access;
        std::string new_clip; // the bytes of new.mov, written before the refusing pass
        const char* removed_file = nullptr; // removed from disk before it
        Paths unread, removed, offered, rejected, offered_after;
    };
    const Case cases[] = {
        // As a watched subfolder gives that is a link to a folder that refuses the agent.
        {"a subfolder whose target is refused",
         unreadable_entries(
             [&](const fs::path& folder, const std::string& name) {
                 return folder == scanner.root && name == "card";
             },
             refused),
         movie_bytes(200),
         nullptr,
         {"card"},
         {},
         {"new.mov"},
         {},
         {}},
        // A folder whose names can be listed but whose entries cannot be read.
        {"entries whose metadata cannot be read",
         unreadable_entries(
             [](const fs::path& folder, const std::string&) { return folder.filename() == "card"; },
             refused),
         movie_bytes(200),
         nullptr,
         {"card/b.mov", "card/c.mov", "card/deep"},
         {},
         {"new.mov"},
         {},
         {}},
        {"a clip that cannot be read",
         new_clip_refused,
         movie_bytes(200),
         nullptr,
         {},
         {},
         {},
         {},
         {"new.mov"}},
        {"an entry that is gone",
         a_clip_gone,
         movie_bytes(200),
         "a.mov",
         {},
         {"a.mov"},
         {"new.mov"},
         {},
         {}},
        {"an empty clip", FolderAccess{}, "", nullptr, {}, {}, {}, {"new.mov"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scanner.snapshot = {};
        scanner.settle = {};
        scanner.lately_removed = {};
        put_file(scanner.root / "a.mov", movie_bytes(100));
        ASSERT_EQ(compare_with_scan(scanner, PassTime{t0, 500}, scan()).new_files.size(), 4u);
        const auto recorded = scanner.snapshot.files;

        put_file(scanner.root / "new.mov", c.new_clip);
        if (c.removed_file) {
            fs::remove(scanner.root / c.removed_file);
        }
        ScanResult refusal = scan(c.access);
        EXPECT_EQ(refusal.unread_entries, c.unread);
        auto during = compare_with_scan(scanner, PassTime{t0 + 1s, 600}, refusal, c.access);
        EXPECT_EQ(during.removed_files, c.removed);
        EXPECT_EQ(during.new_files, c.offered);
        Paths rejected;
        for (const auto& [path, why] : during.rejected_files) {
            rejected.push_back(path);
        }
        EXPECT_EQ(rejected, c.rejected);
        // The clip held back keeps the folder's passes coming.
        EXPECT_EQ(during.settling_count, c.offered_after.size());
        for (const auto& [rel, entry] : recorded) {
            const bool gone = c.removed_file && rel == c.removed_file;
            EXPECT_EQ(scanner.snapshot.files.count(rel), gone ? 0u : 1u) << rel;
        }

        // Read again: what was held back is offered once, and nothing else.
        auto after = compare_with_scan(scanner, PassTime{t0 + 2s, 700}, scan());
        EXPECT_EQ(after.new_files, c.offered_after);
        EXPECT_EQ(after.removed_files, Paths{});
        EXPECT_EQ(after.rejected_files.size(), 0u);
        EXPECT_TRUE(after.renames.empty());
        auto later = compare_with_scan(scanner, PassTime{t0 + 3s, 800}, scan());
        EXPECT_FALSE(later.changed_snapshot());
        fs::remove(scanner.root / "new.mov");
    }
}

// A clip still settling at or below an entry that cannot be read for a pass, or below a folder
// that cannot be listed, keeps the time it has settled: it is offered when it would have been
// without the refusal, not a whole settle time after it.
TEST_F(PartialListing, AClipSettlingWhereAPassCannotReadKeepsItsSettleTime) {
    const platform::FileError refused{"Permission denied", false, false};
    const fs::path card = scanner.root / "card";
    FolderAccess card_unlisted;
    card_unlisted.list = [&](const fs::path& folder)
        -> std::expected<platform::FolderListing, platform::ListFolderError> {
        if (folder == card) {
            return std::unexpected(platform::ListFolderError{"Permission denied", true, false});
        }
        return platform::list_folder_with_reason(folder);
    };
    struct Case {
        const char* name;
        FolderAccess access;
    };
    const Case cases[] = {
        {"a subfolder whose target is refused",
         unreadable_entries(
             [&](const fs::path& folder, const std::string& name) {
                 return folder == scanner.root && name == "card";
             },
             refused)},
        {"entries whose metadata cannot be read",
         unreadable_entries(
             [&](const fs::path& folder, const std::string&) { return folder == card; }, refused)},
        {"a folder that cannot be listed", card_unlisted},
    };
    scanner.config.settle = 10s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scanner.lately_removed = {};
        put_file(card / "new.mov", movie_bytes(300));
        EXPECT_EQ(compare_with_scan(scanner, PassTime{t0 + 1s, 600}, scan()).settling_count, 1u);
        auto refusal = compare_with_scan(scanner, PassTime{t0 + 5s, 700}, scan(c.access), c.access);
        EXPECT_FALSE(refusal.changed_snapshot());
        EXPECT_EQ(compare_with_scan(scanner, PassTime{t0 + 10s, 800}, scan()).settling_count, 1u);
        auto settled = compare_with_scan(scanner, PassTime{t0 + 11s, 900}, scan());
        EXPECT_EQ(settled.new_files, Paths{"card/new.mov"});
        EXPECT_EQ(settled.settling_count, 0u);
        fs::remove(card / "new.mov");
        EXPECT_EQ(compare_with_scan(scanner, PassTime{t0 + 12s, 1000}, scan()).removed_files,
                  Paths{"card/new.mov"});
    }
}

TEST_F(PartialListing, AFolderIdentityOfZeroNeverCountsAsListed) {
    FolderAccess share;
    share.identity = [](const fs::path&) -> Result<platform::FolderIdentity> {
        return platform::FolderIdentity{42, 0, 0};
    };
    ScanResult listed = scan(share);
    EXPECT_EQ(listed.files.size(), 4u);
    auto r = compare_with_scan(scanner, PassTime{t0 + 1s, 600}, listed);
    EXPECT_FALSE(r.changed_snapshot());
}

} // namespace
} // namespace zilk::watcher
