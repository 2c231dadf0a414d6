#include "agent/watcher/folder_pass.hpp"

#include "agent/watcher/folder_scan.hpp"
#include "agent/watcher/import_items.hpp"
#include "agent/watcher/test_tree.hpp"

#include <gtest/gtest.h>

namespace zilk::watcher {
namespace {

using namespace std::chrono_literals;
using test::movie_bytes;
using test::png_bytes;
using test::put_file;
namespace fs = std::filesystem;
using Paths = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

class FolderPass : public ::testing::Test {
protected:
    FolderPass() {
        scanner.root = dir.path() / "Footage";
        fs::create_directories(scanner.root);
        scanner.filter = default_file_filter();
        scanner.config.settle = 0s;
    }
    fs::path at(const std::string& rel) const { return scanner.root / path_from_utf8(rel); }
    FolderPassResult pass(std::chrono::seconds after = 0s) {
        return scan_watched_folder(scanner, t0 + after);
    }
    // Records the files as a first pass would, with the settle time 0.
    void record(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [rel, bytes] : files) {
            put_file(at(rel), bytes);
        }
        auto settle = scanner.config.settle;
        scanner.config.settle = 0s;
        auto r = pass();
        scanner.config.settle = settle;
        ASSERT_EQ(r.settling_count, 0u);
    }

    zilk::test::TempDir dir;
    Scanner scanner;
    MonotonicTime t0 = MonotonicTime{} + 1000h;
};

TEST_F(FolderPass, ANewFileIsHandedOverOnceItHasSettled) {
    scanner.config.settle = 3s;
    put_file(at("a.mov"), movie_bytes(100));
    uint64_t before = unix_time_seconds();
    EXPECT_EQ(pass(0s).settling_count, 1u);
    put_file(at("a.mov"), movie_bytes(200)); // still being copied
    EXPECT_EQ(pass(2s).settling_count, 1u);
    auto still = pass(4s);
    EXPECT_EQ(still.settling_count, 1u);
    EXPECT_TRUE(still.new_files.empty());
    EXPECT_TRUE(scanner.snapshot.files.empty());

    auto done = pass(5s);
    EXPECT_EQ(done.new_files, Paths{"a.mov"});
    EXPECT_EQ(done.settling_count, 0u);
    EXPECT_TRUE(scanner.settle.empty());
    const Entry& e = scanner.snapshot.files.at("a.mov");
    EXPECT_EQ(e.size, 200u);
    EXPECT_EQ(e.fp, fingerprint_file(at("a.mov")).value());
    EXPECT_GE(e.seen, before);
    EXPECT_LE(e.seen, unix_time_seconds());
    EXPECT_FALSE(e.bad);

    auto quiet = pass(6s);
    EXPECT_FALSE(quiet.changed_snapshot());
}

TEST_F(FolderPass, RenamesMovesAndRemovals) {
    put_file(at("a.mov"), movie_bytes(100));
    test::same_mtime({at("a.mov")});
    record({{"gone.mov", movie_bytes(300)}});
    scanner.snapshot.files.at("a.mov").bad = true;
    Entry moved = scanner.snapshot.files.at("a.mov");
    fs::create_directories(at("sub"));
    fs::rename(at("a.mov"), at("sub/b.mov"));
    // Content changed behind an unchanged size and time: an unambiguous pair reads nothing.
    put_file(at("sub/b.mov"), movie_bytes(100, 'y'));
    test::same_mtime({at("sub/b.mov")});
    fs::remove(at("gone.mov"));

    uint64_t before = unix_time_seconds();
    auto r = pass();
    EXPECT_EQ(r.renames, (Pairs{{"a.mov", "sub/b.mov"}}));
    EXPECT_EQ(r.removed_files, Paths{"gone.mov"});
    EXPECT_TRUE(r.new_files.empty());
    EXPECT_EQ(scanner.snapshot.files.size(), 1u);
    EXPECT_EQ(scanner.snapshot.files.at("sub/b.mov"), moved);
    ASSERT_EQ(scanner.snapshot.renames.size(), 1u);
    EXPECT_EQ(scanner.snapshot.renames[0].from, "a.mov");
    EXPECT_GE(scanner.snapshot.renames[0].at, before);
}

TEST_F(FolderPass, EqualCandidatesAreToldApartByFingerprint) {
    record({{"x.mov", movie_bytes(100, 'x')},
            {"y.mov", movie_bytes(100, 'y')},
            {"c1.mov", movie_bytes(50, 'c')},
            {"c2.mov", movie_bytes(50, 'c')}});
    test::same_mtime({at("x.mov"), at("y.mov"), at("c1.mov"), at("c2.mov")});
    // Re-record so that the snapshot holds the shared times.
    scanner.snapshot.files.clear();
    pass();
    fs::create_directories(at("d"));
    for (const char* name : {"x.mov", "y.mov", "c1.mov", "c2.mov"}) {
        fs::rename(at(name), at(std::string("d/") + name));
    }
    auto r = pass();
    EXPECT_EQ(r.renames, (Pairs{{"x.mov", "d/x.mov"}, {"y.mov", "d/y.mov"}}));
    // Identical copies cannot be told apart: removed under the old names, new under the new.
    EXPECT_EQ(r.removed_files, (Paths{"c1.mov", "c2.mov"}));
    EXPECT_EQ(r.new_files, (Paths{"d/c1.mov", "d/c2.mov"}));
}

TEST_F(FolderPass, NoRenameWithoutFingerprintAmongSeveralCandidates) {
    put_file(at("a.mov"), movie_bytes(100, 'a'));
    test::same_mtime({at("a.mov")});
    record({});
    scanner.snapshot.files.at("a.mov").fp.reset();
    put_file(at("b.mov"), movie_bytes(100, 'a'));
    put_file(at("c.mov"), movie_bytes(100, 'b'));
    test::same_mtime({at("b.mov"), at("c.mov")});
    fs::remove(at("a.mov"));
    auto r = pass();
    EXPECT_TRUE(r.renames.empty());
    EXPECT_EQ(r.removed_files, Paths{"a.mov"});
    EXPECT_EQ(r.new_files, (Paths{"b.mov", "c.mov"}));
}

TEST_F(FolderPass, EmptyFilesAreNeverPaired) {
    record({{"e.mov", ""}});
    fs::rename(at("e.mov"), at("f.mov"));
    auto r = pass();
    EXPECT_TRUE(r.renames.empty());
    EXPECT_EQ(r.removed_files, Paths{"e.mov"});
    EXPECT_EQ(r.rejected_files, (Pairs{{"f.mov", "the file is empty"}}));
}

TEST_F(FolderPass, RejectedFilesStayQuarantinedUntilTheyChange) {
    record({{"ok.mov", movie_bytes(100)}});
    put_file(at("clip.mov"), "just some text, not a movie");
    put_file(at("adpcm.wav"),
             std::string("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x02\0", 22) + std::string(14, '\0'));
    auto r = pass();
    EXPECT_EQ(
        r.rejected_files,
        (Pairs{{"adpcm.wav", "its audio is in a format Premiere can't read (WAV format 0x0002)"},
               {"clip.mov", "it doesn't look like a .mov file"}}));
    EXPECT_TRUE(scanner.snapshot.files.at("clip.mov").bad);
    EXPECT_FALSE(pass().changed_snapshot());

    put_file(at("clip.mov"), movie_bytes(100));
    test::shift_mtime(at("clip.mov"), 5s);
    auto fixed = pass();
    EXPECT_EQ(fixed.new_files, Paths{"clip.mov"});
    EXPECT_FALSE(scanner.snapshot.files.at("clip.mov").bad);

    put_file(at("ok.mov"), movie_bytes(150));
    auto changed = pass();
    EXPECT_EQ(changed.changed_files, Paths{"ok.mov"});
    EXPECT_TRUE(changed.new_files.empty());
    EXPECT_EQ(scanner.snapshot.files.at("ok.mov").size, 150u);
}

TEST_F(FolderPass, AGoneRootChangesNothingAndComesBackUnchanged) {
    record({{"a.mov", movie_bytes()}, {"b/c.mov", movie_bytes()}});
    auto files = scanner.snapshot.files;
    fs::rename(scanner.root, dir.path() / "away");
    auto gone = pass();
    EXPECT_TRUE(gone.gone);
    EXPECT_TRUE(gone.removed_files.empty());
    EXPECT_EQ(scanner.snapshot.files, files);

    put_file(scanner.root, "a file where the folder was");
    EXPECT_TRUE(pass().gone);
    fs::remove(scanner.root);

    fs::rename(dir.path() / "away", scanner.root);
    auto back = pass();
    EXPECT_FALSE(back.gone);
    EXPECT_FALSE(back.changed_snapshot());
}

TEST_F(FolderPass, ARootThatCannotBeListedLosesNoFiles) {
    record({{"a.mov", movie_bytes()}});
    scanner.config.settle = 3s;
    put_file(at("b.mov"), movie_bytes());
    pass(); // b.mov starts settling
    auto files = scanner.snapshot.files;
    auto settle = scanner.settle.size();

    ScanResult failed;
    failed.root_listed = false;
    failed.errors = {"Footage: The network name is no longer available."};
    auto r = compare_with_scan(scanner, t0 + 10s, failed);
    EXPECT_TRUE(r.unreadable);
    EXPECT_FALSE(r.gone);
    EXPECT_TRUE(r.removed_files.empty());
    EXPECT_EQ(r.scan_errors, failed.errors);
    EXPECT_EQ(scanner.snapshot.files, files);
    EXPECT_EQ(scanner.settle.size(), settle);
}

TEST_F(FolderPass, AVanishedSubfolderRemovesOnlyItsFiles) {
    record({{"a.mov", movie_bytes()}, {"sub/b.mov", movie_bytes()}});
    fs::remove_all(at("sub"));
    auto r = pass();
    EXPECT_EQ(r.removed_files, Paths{"sub/b.mov"});
    EXPECT_EQ(scanner.snapshot.files.count("a.mov"), 1u);
}

TEST_F(FolderPass, ASequenceIsHeldBackWhileAnyFrameSettles) {
    scanner.config.settle = 3s;
    for (const char* f : {"r/f_0001.png", "r/f_0002.png", "r/f_0003.png", "other.mov"}) {
        put_file(at(f), f[0] == 'r' ? png_bytes() : movie_bytes());
    }
    EXPECT_EQ(pass(0s).settling_count, 4u);
    put_file(at("r/f_0004.png"), png_bytes());
    auto held = pass(3s);
    EXPECT_EQ(held.new_files, Paths{"other.mov"});
    EXPECT_EQ(held.settling_count, 4u); // one settling frame and three waiting for it
    auto all = pass(6s);
    EXPECT_EQ(all.new_files,
              (Paths{"r/f_0001.png", "r/f_0002.png", "r/f_0003.png", "r/f_0004.png"}));
}

TEST_F(FolderPass, CloudPlaceholdersWaitForTheirDownloadUnlessAllowed) {
    ScanResult listing;
    for (int i = 0; i < 20; ++i) {
        listing.files.push_back({"cloud_" + std::to_string(10 + i) + ".mov",
                                 Entry{100, 5, true, std::nullopt, false, 0}});
    }
    scanner.config.settle = 3s;
    EXPECT_EQ(compare_with_scan(scanner, t0, listing).settling_count, 20u);
    auto waiting = compare_with_scan(scanner, t0 + 3s, listing);
    EXPECT_EQ(waiting.cloud_waiting_files.size(), 20u);
    EXPECT_EQ(waiting.settling_count, 0u);
    EXPECT_TRUE(scanner.snapshot.files.empty());
    EXPECT_EQ(scanner.settle.size(), 20u);

    // Downloaded with the same size and time: handled at once, without a new settle time.
    put_file(at("cloud_10.mov"), movie_bytes(100));
    ScanResult downloaded = listing;
    downloaded.files[0].second.cloud = false;
    auto r = compare_with_scan(scanner, t0 + 4s, downloaded);
    EXPECT_EQ(r.new_files, Paths{"cloud_10.mov"});
    EXPECT_EQ(r.cloud_waiting_files.size(), 19u);

    scanner.config.import_cloud = true;
    auto allowed = compare_with_scan(scanner, t0 + 10s, downloaded); // files are never opened
    EXPECT_EQ(allowed.new_files.size(), 19u);
    const Entry& e = scanner.snapshot.files.at("cloud_11.mov");
    EXPECT_TRUE(e.cloud);
    EXPECT_FALSE(e.fp);
    EXPECT_FALSE(e.bad);
}

TEST_F(FolderPass, CardsAndSequencesOnDiskBecomeImportItems) {
    const std::string mxf = std::string("\x06\x0E\x2B\x34", 4) + "body";
    const std::string mts = std::string("\x47\x40\x00\x10", 4) + "body";
    const std::string jpg = std::string("\xFF\xD8\xFF\xE0") + "body";
    const std::vector<std::pair<std::string, std::string>> card_files = {
        {"Day1/A001.RDM/A001_C001.RDC/A001_C001_001.R3D", "red"},
        {"Day1/A001.RDM/A001_C001.RDC/A001_C001_002.R3D", "red"},
        {"Day1/A001.RDM/A001_C001.RDC/A001_C001.RMD", "red"},
        {"Stills/DCIM/100CANON/IMG_0001.JPG", jpg},
        {"Stills/DCIM/100CANON/IMG_0002.JPG", jpg},
        {"EX/BPAV/CLPR/C0001/C0001.MP4", movie_bytes()},
        {"EX/BPAV/CLPR/C0001/C0001M01.XML", "<xml/>"},
        {"HD/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", mts},
        {"HD/PRIVATE/AVCHD/BDMV/CLIPINF/00000.CPI", "cpi"},
        {"Day2/CardB/PRIVATE/M4ROOT/CLIP/C0001.MP4", movie_bytes()},
        {"Day2/CardB/PRIVATE/M4ROOT/CLIP/C0001M01.XML", "<xml/>"},
        {"P2/CONTENTS/VIDEO/0001AB.MXF", mxf},
        {"P2/CONTENTS/AUDIO/0001AB00.MXF", mxf},
        {"XF/CONTENTS/CLIPS001/AA0001/AA000101.MXF", mxf},
        {"XF/CONTENTS/CLIPS001/AA0001/AA000102.MXF", mxf},
    };
    for (const auto& [rel, bytes] : card_files) {
        put_file(at(rel), bytes);
    }
    for (int i = 1; i <= 12; ++i) {
        put_file(at("Renders/shot_" + std::to_string(1000 + i) + ".png"), png_bytes());
    }
    put_file(at("interview.mov"), movie_bytes());
    scanner.filter = build_file_filter({}, {}, {}).value();
    scanner.filter.extensions.insert({"xml", "cpi", "rmd"});

    auto r = pass();
    EXPECT_TRUE(r.rejected_files.empty());
    ImportBatch b = group_import_items("/media/f", scanner.config, scanner.snapshot, r.new_files,
                                       false, PathStyle::posix);
    std::vector<std::tuple<std::string, std::string, uint64_t>> got;
    for (const ImportItem& item : b.imports) {
        got.emplace_back(item.rel, item.bin_dir.value_or("-"), item.sequence.value_or(0));
    }
    using Row = std::tuple<std::string, std::string, uint64_t>;
    EXPECT_EQ(got, (std::vector<Row>{
                       {"Day1/A001.RDM/A001_C001.RDC/A001_C001_001.R3D", "Day1", 0},
                       {"Day2/CardB/PRIVATE/M4ROOT/CLIP/C0001.MP4", "Day2/CardB", 0},
                       {"EX/BPAV/CLPR/C0001/C0001.MP4", "EX", 0},
                       {"HD/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", "HD", 0},
                       {"P2/CONTENTS/VIDEO/0001AB.MXF", "P2", 0},
                       {"Renders/shot_1001.png", "-", 12},
                       {"Stills/DCIM/100CANON/IMG_0001.JPG", "Stills", 0},
                       {"Stills/DCIM/100CANON/IMG_0002.JPG", "Stills", 0},
                       {"XF/CONTENTS/CLIPS001/AA0001/AA000101.MXF", "XF", 0},
                       {"interview.mov", "-", 0},
                   }));
    EXPECT_EQ(b.imports.back().path, "/media/f/interview.mov");
    EXPECT_TRUE(b.grown.empty());

    // Two more frames rendered later: the sequence grows, nothing else is offered.
    put_file(at("Renders/shot_1013.png"), png_bytes());
    put_file(at("Renders/shot_1014.png"), png_bytes());
    auto more = pass();
    ImportBatch g = group_import_items("/media/f", scanner.config, scanner.snapshot, more.new_files,
                                       false, PathStyle::posix);
    EXPECT_TRUE(g.imports.empty());
    ASSERT_EQ(g.grown.size(), 1u);
    EXPECT_EQ(g.grown[0].rel, "Renders/shot_1001.png");
    EXPECT_EQ(g.grown[0].sequence, 14u);
}

TEST_F(FolderPass, TheRenameListKeepsTheLastFiveThousand) {
    record({{"a.mov", movie_bytes()}});
    for (int i = 0; i < 5000; ++i) {
        scanner.snapshot.renames.push_back({"old" + std::to_string(i), "x", 1});
    }
    fs::rename(at("a.mov"), at("b.mov"));
    pass();
    ASSERT_EQ(scanner.snapshot.renames.size(), 5000u);
    EXPECT_EQ(scanner.snapshot.renames.front().from, "old1");
    EXPECT_EQ(scanner.snapshot.renames.back().to, "b.mov");
}

// A file renamed or removed after the listing and before it is read: nothing is known of its
// content, so it is neither bad nor recorded; under its new name it is offered once.
TEST_F(FolderPass, AFileThatVanishesBeforeItIsReadIsLookedAtAgain) {
    record({{"kept.mov", movie_bytes()}});
    put_file(at("a.mov"), movie_bytes(100));
    put_file(at("b.mov"), movie_bytes(200));
    ScanResult listing = scan_folder(scanner.root, scanner.filter, true);
    fs::rename(at("a.mov"), at("a2.mov"));
    fs::remove(at("b.mov"));
    auto between = compare_with_scan(scanner, t0, listing);
    EXPECT_TRUE(between.rejected_files.empty());
    EXPECT_TRUE(between.new_files.empty());
    EXPECT_EQ(between.settling_count, 2u); // so the next pass comes at once
    EXPECT_EQ(scanner.snapshot.files.size(), 1u);

    auto next = pass(1s);
    EXPECT_EQ(next.new_files, Paths{"a2.mov"});
    EXPECT_TRUE(next.renames.empty());
    EXPECT_TRUE(next.removed_files.empty());
    EXPECT_TRUE(next.rejected_files.empty());
    EXPECT_FALSE(scanner.snapshot.files.at("a2.mov").bad);
    EXPECT_FALSE(pass(2s).changed_snapshot());
}

TEST_F(FolderPass, AFileBackUnderItsNameIsReadWithoutANewSettleTime) {
    scanner.config.settle = 3s;
    put_file(at("a.mov"), movie_bytes(100));
    test::same_mtime({at("a.mov")});
    EXPECT_EQ(pass(0s).settling_count, 1u);
    ScanResult listing = scan_folder(scanner.root, scanner.filter, true);
    fs::rename(at("a.mov"), at("away.tmp"));
    EXPECT_TRUE(compare_with_scan(scanner, t0 + 3s, listing).new_files.empty());
    fs::rename(at("away.tmp"), at("a.mov"));
    EXPECT_EQ(pass(3s).new_files, Paths{"a.mov"});
}

// A listing that runs while files are renamed may hold neither name of a file: it is removed,
// and the next listing, which holds the new name, pairs the two. It is not offered again.
TEST_F(FolderPass, ARenameThatOneListingMissedIsPairedByTheNext) {
    put_file(at("a.mov"), movie_bytes(100, 'a'));
    put_file(at("b.mov"), movie_bytes(100, 'b'));
    test::same_mtime({at("a.mov"), at("b.mov")});
    record({});
    const Entry a = scanner.snapshot.files.at("a.mov");
    fs::rename(at("a.mov"), at("a2.mov"));
    fs::remove(at("b.mov"));
    ScanResult torn = scan_folder(scanner.root, scanner.filter, true);
    std::erase_if(torn.files, [](const auto& f) { return f.first == "a2.mov"; });
    auto missed = compare_with_scan(scanner, t0, torn);
    EXPECT_EQ(missed.removed_files, (Paths{"a.mov", "b.mov"}));
    EXPECT_TRUE(missed.renames.empty());

    auto next = pass(1s);
    EXPECT_EQ(next.renames, (Pairs{{"a.mov", "a2.mov"}}));
    EXPECT_TRUE(next.new_files.empty());
    EXPECT_TRUE(next.removed_files.empty());
    EXPECT_EQ(scanner.snapshot.files.at("a2.mov"), a);
    ASSERT_EQ(scanner.snapshot.renames.size(), 1u);
    EXPECT_EQ(scanner.snapshot.renames[0].from, "a.mov");
    EXPECT_EQ(scanner.snapshot.renames[0].to, "a2.mov");

    // Only the next listing is looked at so: a copy of a file removed before it is new.
    put_file(at("b2.mov"), movie_bytes(100, 'b'));
    test::same_mtime({at("b2.mov")});
    auto later = pass(2s);
    EXPECT_EQ(later.new_files, Paths{"b2.mov"});
    EXPECT_TRUE(later.renames.empty());
}

// A recorded file is renamed while a listing runs that misses its new name, beside a file of
// the same size and time that is still settling (renamed meanwhile too, or not). The settling
// file is not taken for the recorded one: each is offered or relinked once, under its name.
TEST_F(FolderPass, ASettlingFileIsNotTakenForTheNewNameOfARecordedOne) {
    for (const std::string settling_now : {"u.mov", "u2.mov"}) {
        SCOPED_TRACE(settling_now);
        scanner.root = dir.path() / settling_now;
        scanner.snapshot = {};
        scanner.settle.clear();
        scanner.lately_removed.clear();
        put_file(at("v.mov"), movie_bytes(100, 'v'));
        test::same_mtime({at("v.mov")});
        record({});
        scanner.config.settle = 3s;
        put_file(at("u.mov"), movie_bytes(100, 'u'));
        test::same_mtime({at("u.mov")});
        EXPECT_EQ(pass(0s).settling_count, 1u);

        fs::rename(at("u.mov"), at(settling_now));
        fs::rename(at("v.mov"), at("v2.mov"));
        ScanResult torn = scan_folder(scanner.root, scanner.filter, true);
        std::erase_if(torn.files, [](const auto& f) { return f.first == "v2.mov"; });
        auto first = compare_with_scan(scanner, t0 + 1s, torn);
        EXPECT_TRUE(first.renames.empty());
        EXPECT_EQ(first.removed_files, Paths{"v.mov"});
        EXPECT_EQ(first.settling_count, 1u);

        auto second = pass(2s);
        EXPECT_EQ(second.renames, (Pairs{{"v.mov", "v2.mov"}}));
        EXPECT_TRUE(second.new_files.empty());
        auto settled = pass(5s);
        EXPECT_EQ(settled.new_files, Paths{settling_now});
        EXPECT_TRUE(settled.renames.empty());
        scanner.config.settle = 0s;
    }
}

#ifndef _WIN32
// Names that are not text reach the system as they are, and each is recorded under a text of
// its own that survives the snapshot file.
TEST_F(FolderPass, NamesThatAreNotUtf8AreOfferedAndKeptApart) {
    put_file(scanner.root / "a\xFF.mov", movie_bytes(100));
    put_file(scanner.root / "a\xFE.mov", movie_bytes(200));
    auto r = pass();
    EXPECT_EQ(r.new_files, (Paths{"a\uFFFDFE.mov", "a\uFFFDFF.mov"}));
    EXPECT_TRUE(r.rejected_files.empty());
    EXPECT_EQ(scanner.snapshot.files.at("a\uFFFDFF.mov").fp,
              fingerprint_file(scanner.root / "a\xFF.mov").value());

    const fs::path file = dir.path() / "snapshot.json";
    save_snapshot(scanner.snapshot, file, "Footage");
    Snapshot back = read_snapshot(file);
    EXPECT_EQ(back.files, scanner.snapshot.files);
    scanner.snapshot = back; // as after a restart
    fs::rename(scanner.root / "a\xFF.mov", scanner.root / "b\xFF.mov");
    auto after = pass(1s);
    EXPECT_EQ(after.renames, (Pairs{{"a\uFFFDFF.mov", "b\uFFFDFF.mov"}}));
    EXPECT_TRUE(after.new_files.empty());
}
#endif

} // namespace
} // namespace zilk::watcher
