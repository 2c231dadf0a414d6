#include "agent/watcher/folder_history.hpp"

#include "agent/watcher/folder_scan.hpp"
#include "agent/watcher/test_tree.hpp"
#include "agent/watcher/watcher_service.hpp"

#include "base/files.hpp"
#include "platform/file_save.hpp"
#include "platform/held_disk_for_tests.hpp"
#include "platform/log_capture.hpp"

#include <atomic>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>

namespace zilk::watcher {
namespace {

using test::movie_bytes;
using test::put_file;
namespace fs = std::filesystem;

FileFilter filter_for(std::vector<std::string> extensions, std::vector<std::string> folders = {},
                      std::vector<std::string> files = {}, std::vector<std::string> skipped = {}) {
    auto filter = build_file_filter(extensions, folders, files);
    EXPECT_TRUE(filter) << filter.error();
    filter->skipped_subpaths.insert(skipped.begin(), skipped.end());
    return *filter;
}

// Whether a file is in view is what a scan of the folder lists, for every kind of setting.
TEST(InView, TellsWhatAScanLists) {
    zilk::test::TempDir dir;
    const std::vector<std::string> files = {
        "a.mov",       "b.MXF",        "c.txt",       "d.tmp",          ".hidden.mov",
        "Cache/e.mov", "Day1/f.mov",   "Day1/g.mxf",  "Day1/Sub/h.mov", "skip/i.mov",
        ".git/j.mov",  "Day1/~$k.mov", "Proxy/l.mp4", "proxyless/m.mp4"};
    for (const std::string& rel : files) {
        put_file(dir.path() / path_from_utf8(rel), movie_bytes());
    }
    struct Case {
        const char* name;
        FileFilter filter;
        bool subfolders;
    };
    const Case cases[] = {
        {"the default media files, subfolders", filter_for({}), true},
        {"no subfolders", filter_for({}), false},
        {"only mov", filter_for({"mov"}), true},
        {"mov and mxf", filter_for({"mov", ".MXF"}), true},
        {"ignored folders and files", filter_for({}, {"cache", "/^proxy$/"}, {"*.mxf"}), true},
        {"a skipped subpath", filter_for({}, {}, {}, {"skip", "day1/sub"}), true},
    };
    for (const Case& c : cases) {
        std::set<std::string> listed;
        for (const auto& [rel, entry] : scan_folder(dir.path(), c.filter, c.subfolders).files) {
            listed.insert(rel);
        }
        for (const std::string& rel : files) {
            EXPECT_EQ(in_view(c.filter, c.subfolders, rel), listed.contains(rel))
                << c.name << ": " << rel;
        }
    }
}

Entry entry(uint64_t size, uint64_t seen = 0) {
    Entry e;
    e.size = size;
    e.mtime = size * 10;
    e.seen = seen;
    return e;
}

TEST(MergeHistory, EachFileStandsAsTheNewestSourceThatTakesItTells) {
    const FileFilter all = filter_for({});
    const FileFilter movs = filter_for({"mov"});
    Snapshot older; // the folder's settings until lately: every media file
    older.files = {{"old.mov", entry(1, 99)},
                   {"old.mxf", entry(2, 99)},
                   {"offered.mov", entry(3, 200)},
                   {"gone.mov", entry(4, 200)},
                   {"sub/deep.mov", entry(5, 200)}};
    Snapshot newer; // then only .mov files: it handled "late.mov" and saw "gone.mov" go
    newer.files = {{"old.mov", entry(1, 99)},
                   {"offered.mov", entry(3, 200)},
                   {"late.mov", entry(6, 300)},
                   {"sub/deep.mov", entry(7, 300)}};
    const HistorySource sources[] = {{&older, &all, true, false}, {&newer, &movs, true, false}};

    Snapshot merged = merge_history(sources, all, true);
    EXPECT_EQ(merged.files, (std::map<std::string, Entry>{{"old.mov", entry(1, 99)},
                                                          {"old.mxf", entry(2, 99)},
                                                          {"offered.mov", entry(3, 200)},
                                                          {"late.mov", entry(6, 300)},
                                                          {"sub/deep.mov", entry(7, 300)}}));

    // A folder that takes fewer files holds only those.
    Snapshot top = merge_history(sources, movs, false);
    EXPECT_EQ(top.files, (std::map<std::string, Entry>{{"old.mov", entry(1, 99)},
                                                       {"offered.mov", entry(3, 200)},
                                                       {"late.mov", entry(6, 300)}}));

    // A clip the newest source takes and has not recorded (still settling there) is not
    // history, whatever an older source recorded under that name.
    Snapshot settling = newer;
    settling.files.erase("late.mov");
    Snapshot oldest;
    oldest.files = {{"late.mov", entry(8, 100)}};
    const HistorySource three[] = {{&oldest, &movs, true, true}, {&settling, &movs, true, true}};
    EXPECT_FALSE(merge_history(three, movs, true).files.contains("late.mov"));
}

// A source that saw a clip settling tells nothing of it: its own watch, with a longer settle time
// say, had not handled it, whatever an older source handled. A newer source that neither holds
// it nor saw it settling tells that it is gone. What the newest source telling of a clip saw
// settling, and the history does not hold, is told as settling.
TEST(MergeHistory, ASourceThatSawAClipSettlingTellsNothingOfIt) {
    const FileFilter all = filter_for({});
    Snapshot quick; // settle 1 s: handled both clips
    quick.files = {{"a.mov", entry(1, 100)}, {"b.mov", entry(2, 101)}};
    Snapshot slow; // settle 5 s, saved later: handled neither yet
    const std::vector<std::string> slow_settling = {"a.mov", "b.mov", "c.mov"};
    Snapshot gone; // later still: saw "b.mov" go, and "c.mov" settle
    gone.files = {{"a.mov", entry(1, 100)}};
    const std::vector<std::string> gone_settling = {"c.mov"};

    struct Case {
        const char* name;
        std::vector<HistorySource> sources;
        std::map<std::string, Entry> files;
        std::vector<std::string> settling;
    };
    const Case cases[] = {
        {"the slower record saved last",
         {{&quick, &all, true, true}, {&slow, &all, true, true, slow_settling}},
         {{"a.mov", entry(1, 100)}, {"b.mov", entry(2, 101)}},
         {"c.mov"}},
        {"the slower record saved first",
         {{&slow, &all, true, true, slow_settling}, {&quick, &all, true, true}},
         {{"a.mov", entry(1, 100)}, {"b.mov", entry(2, 101)}},
         {}},
        {"then one that saw a clip go",
         {{&quick, &all, true, true},
          {&slow, &all, true, true, slow_settling},
          {&gone, &all, true, true, gone_settling}},
         {{"a.mov", entry(1, 100)}},
         {"c.mov"}},
        {"without what the slower one saw settling: gone",
         {{&quick, &all, true, true}, {&slow, &all, true, true}},
         {},
         {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> settling = {"left over"};
        Snapshot merged = merge_history(c.sources, all, true, &settling);
        EXPECT_EQ(merged.files, c.files) << c.name;
        EXPECT_EQ(settling, c.settling) << c.name;
    }
}

TEST(MergeHistory, RenamesAreKeptOnceEachInTheirOrder) {
    const FileFilter all = filter_for({});
    Snapshot a, b;
    a.renames = {{"x.mov", "y.mov", 10}, {"p.mov", "q.mov", 30}};
    b.renames = {{"x.mov", "y.mov", 10}, {"y.mov", "z.mov", 20}};
    const HistorySource sources[] = {{&a, &all, true, true}, {&b, &all, true, true}};
    Snapshot merged = merge_history(sources, all, true);
    EXPECT_EQ(merged.renames,
              (std::deque<Rename>{
                  {"x.mov", "y.mov", 10}, {"y.mov", "z.mov", 20}, {"p.mov", "q.mov", 30}}));

    Snapshot many;
    for (uint64_t i = 0; i < max_renames + 10; ++i) {
        many.renames.push_back({"a.mov", "b.mov", i});
    }
    const HistorySource one[] = {{&many, &all, true, true}};
    Snapshot capped = merge_history(one, all, true);
    ASSERT_EQ(capped.renames.size(), max_renames);
    EXPECT_EQ(capped.renames.front().at, 10u);
}

// Of a list's names, one of each is kept and, past the bound, the newest: a name that tells no
// folder goes first, and of two that stand the same, the one earlier in the list. The one to
// keep stays, the others keep their order, and each name is ranked once.
TEST(KeepNewest, KeepsOneOfEachAndTheNewestRankingEachNameOnce) {
    using Ranks = std::map<std::string, RecordRank>;
    const Ranks ranks = {{"none", std::nullopt},           {"old", std::pair{0ull, 5ull}},
                         {"older", std::pair{0ull, 1ull}}, {"n1", std::pair{1ull, 0ull}},
                         {"n2", std::pair{2ull, 0ull}},    {"n2b", std::pair{2ull, 0ull}}};
    struct Case {
        const char* name;
        std::vector<std::string> names;
        size_t most;
        std::string keep;
        std::vector<std::string> left;
    } cases[] = {
        {"within the bound", {"n2", "none", "old"}, 3, "", {"n2", "none", "old"}},
        {"repeated", {"n1", "old", "n1", "old"}, 3, "", {"n1", "old"}},
        {"past the bound", {"n2", "none", "older", "n1", "old"}, 2, "", {"n2", "n1"}},
        {"past it, the one to keep stays",
         {"older", "n2", "n1", "none"},
         2,
         "none",
         {"n2", "none"}},
        {"two that stand the same", {"n2", "n1", "n2b"}, 1, "", {"n2b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, int> ranked;
        std::vector<std::string> names = c.names;
        keep_newest(
            names, c.most, c.keep, [](const std::string& n) -> const std::string& { return n; },
            [&](const std::string& n) {
                ++ranked[n];
                return ranks.at(n);
            });
        EXPECT_EQ(names, c.left);
        for (const auto& [name, times] : ranked) {
            EXPECT_EQ(times, 1) << name;
        }
    }
    // Work linear in the names: a list a hundred times the bound ranks each name once.
    std::vector<std::string> many;
    for (uint64_t i = 0; i < 100 * max_listed_records; ++i) {
        many.push_back(fmt::format("r{}.json", (i * 7919) % (100 * max_listed_records)));
    }
    size_t rank_calls = 0;
    keep_newest(
        many, max_listed_records, "", [](const std::string& n) -> const std::string& { return n; },
        [&](const std::string& n) {
            ++rank_calls;
            return RecordRank(std::pair{std::stoull(n.substr(1)), 0ull});
        });
    EXPECT_EQ(rank_calls, 100 * max_listed_records);
    ASSERT_EQ(many.size(), max_listed_records);
    for (const std::string& name : many) {
        EXPECT_GE(std::stoull(name.substr(1)), 99 * max_listed_records) << name;
    }
}

// A list's name becomes a path: only the two forms the agent writes are names of lists, each
// number as it is written, so that no name given from outside reaches past the lists' folder.
TEST(ListNames, OnlyTheFormsTheAgentWritesAreNamesOfLists) {
    for (const std::string& name :
         {identity_list_name({0, 0, 0}), identity_list_name({~0ull, 1, 0xabc}),
          path_list_name("/media/Footage", PathStyle::posix),
          path_list_name("D:\\Media", PathStyle::windows),
          std::string("path-0000000000000000.json")}) {
        EXPECT_TRUE(is_list_name(name)) << name;
    }
    for (const std::string& name : {
             std::string("/tmp/id-1-2-3.json"),
             std::string("sub/x.json"),
             std::string("x/../escape-a.json"),
             std::string("x\\..\\..\\settings.json"),
             std::string("C:id-1-2-3.json"),
             std::string("id-1-2-3.json/"),
             std::string("../id-1-2-3.json"),
             "id-" + std::string(300, 'a') + "-1-2.json",
             std::string("id-11111111111111111-2-3.json"),
             std::string("id-1-2.json"),
             std::string("id-1-2-3-4.json"),
             std::string("id-01-2-3.json"),
             std::string("id-A-2-3.json"),
             std::string("id--2-3.json"),
             std::string("id-1-2-.json"),
             std::string("id-1-2-3.json.tmp"),
             std::string("path-123.json"),
             std::string("path-0123456789ABCDEF.json"),
             std::string("path-0123456789abcdef0.json"),
             std::string("path-0123456789abcdeg.json"),
             std::string("earlier.json"),
             std::string("upgraded.json"),
             std::string(".json"),
             std::string("id-1-2-3"),
             std::string(""),
         }) {
        EXPECT_FALSE(is_list_name(name)) << name;
    }
}

// A record's name, as lists and `earlier.json` give it, becomes a path too: only a plain name of a
// file of the records' folder is one, on every system.
TEST(RecordNames, OnlyPlainNamesOfFilesOfTheRecordsFolderAreNamesOfRecords) {
    for (const std::string name : {"0123456789abcdef.json", "a.json", "r1.json", "gone-2_x.json",
                                   "console.json", "com10.json", "nul_.json"}) {
        EXPECT_TRUE(is_record_name(name)) << name;
    }
    for (const std::string& name : std::vector<std::string>{
             "../a.json", "sub/a.json", "a\\b.json", "C:a.json", "/a.json", ".json", ".hidden.json",
             "a.txt", "a.json ", "CON.json", "con.json", "Nul.json", "aux.x.json", "prn.json",
             "com1.json", "LPT9.json", std::string(251, 'a') + ".json"}) {
        EXPECT_FALSE(is_record_name(name)) << name;
    }
    EXPECT_TRUE(is_record_name(std::string(250, 'a') + ".json"));
}

RecordFolder told(const std::string& path, std::optional<platform::FolderIdentity> identity,
                  uint64_t order, std::chrono::seconds settle = std::chrono::seconds(3)) {
    RecordFolder folder;
    folder.settings.path = path;
    folder.settings.settle = settle;
    folder.identity = identity;
    folder.order = order;
    return folder;
}

// A record as it was saved before the lists were kept.
void save_unlisted(const fs::path& file, const RecordFolder& folder) {
    put_file(file, serialize_snapshot(Snapshot{}, &folder));
}

std::vector<std::string> names(const std::vector<std::pair<std::string, const RecordFolder*>>& of) {
    std::vector<std::string> out;
    for (const auto& [name, folder] : of) {
        out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Folds the earlier records a step at a time, each step once the saver has written the last one's
// lists, up to `most` steps; whether the folding ended.
bool fold_to_end(RecordIndex& index, platform::FileSaver& saver, int most = 100) {
    bool done = false;
    for (int step = 0; step < most && !done; ++step) {
        saver.wait_idle();
        done = index.keep_up();
    }
    return done;
}

std::shared_ptr<platform::FileSaver> saver_on_this_thread() {
    auto saver = std::make_shared<platform::FileSaver>();
    saver->stop();
    return saver;
}

const auto nothing_live = [](const std::string&) { return false; };

void save(RecordIndex& index, const std::string& name, const RecordFolder& folder,
          std::function<bool(const std::string&)> live = nothing_live) {
    index.save(name, folder, serialize_snapshot(Snapshot{}, &folder), live,
               [](const Result<void>& saved) { EXPECT_TRUE(saved) << saved.error(); });
}

const platform::FolderIdentity footage{7, 0, 42};
const platform::FolderIdentity other{7, 0, 43};

TEST(RecordIndex, FindsRecordsSavedBeforeTheListsByTheirFolderOnceListedAtTheFirstStart) {
    zilk::test::TempDir dir;
    save_unlisted(dir.path() / "a.json", told("/media/Footage", footage, 1));
    save_unlisted(dir.path() / "b.json", told("/mnt/link", footage, 2, std::chrono::seconds(2)));
    save_unlisted(dir.path() / "c.json", told("/media/Other", other, 3));
    save_unlisted(dir.path() / "d.json", told("/media/NoIdentity", std::nullopt, 4));
    // A record saved before records told their folder, and a file that is no record.
    put_file(dir.path() / "e.json", R"({"version":1,"files":{},"renames":[]})");
    put_file(dir.path() / "notes.txt", "x");

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "the first start" : "a later start");
        RecordIndex index(dir.path(), PathStyle::posix, saver_on_this_thread());
        EXPECT_EQ(names(index.of_folder("/anywhere", footage)),
                  (std::vector<std::string>{"a.json", "b.json"}));
        EXPECT_EQ(names(index.of_folder("/media//Footage/", std::nullopt)),
                  (std::vector<std::string>{"a.json"}));
        EXPECT_EQ(names(index.of_folder("/media/NoIdentity", other)),
                  (std::vector<std::string>{"c.json", "d.json"}));
        EXPECT_TRUE(index.of_folder("/media/footage", std::nullopt).empty()); // exact names
        ASSERT_NE(index.find("b.json"), nullptr);
        EXPECT_EQ(index.find("b.json")->settings.settle, std::chrono::seconds(2));
        EXPECT_EQ(index.find("b.json")->order, 2u);
        EXPECT_EQ(index.find("e.json"), nullptr);
        EXPECT_EQ(index.next_order(), 5u); // above every record looked at
        if (start == 0) {
            // Their names go into their folders' own lists, and a mark says it is done.
            EXPECT_TRUE(index.keep_up());
            const Json by_identity = Json::parse(
                read_file(dir.path() / "folders" / identity_list_name(footage)).value());
            EXPECT_EQ(by_identity["records"].get<std::set<std::string>>(),
                      (std::set<std::string>{"a.json", "b.json"}));
            EXPECT_TRUE(fs::exists(dir.path() / "folders" / "upgraded.json"));
            // Saved without a list after the first start, the way no record is saved any more:
            // a later start does not look through the folder for it.
            save_unlisted(dir.path() / "f.json", told("/media/Footage", footage, 9));
        }
    }
    RecordIndex later(dir.path(), PathStyle::posix, saver_on_this_thread());
    EXPECT_EQ(names(later.of_folder("/media/Footage", footage)),
              (std::vector<std::string>{"a.json", "b.json"}));
    EXPECT_NE(later.find("f.json"), nullptr); // still found by its own name

    zilk::test::TempDir windows_dir;
    save_unlisted(windows_dir.path() / "a.json", told("D:\\Media\\Footage", std::nullopt, 1));
    RecordIndex windows(windows_dir.path(), PathStyle::windows, saver_on_this_thread());
    EXPECT_EQ(names(windows.of_folder("d:/MEDIA/footage/", std::nullopt)),
              (std::vector<std::string>{"a.json"}));
}

TEST(RecordIndex, ARecordSavedIsListedUnderItsFolderAndFoundAfterARestartWithoutTheOthers) {
    zilk::test::TempDir dir;
    // Many records of other folders: finding one folder's reads none of them.
    for (int i = 0; i < 50; ++i) {
        save_unlisted(dir.path() / fmt::format("other{}.json", i),
                      told(fmt::format("/media/Other{}", i), std::nullopt, 1));
    }
    {
        RecordIndex index(dir.path(), PathStyle::posix, saver_on_this_thread());
        EXPECT_TRUE(index.of_folder("/media/Footage", footage).empty());
        save(index, "a.json", told("/media/Footage", footage, index.next_order()));
        save(index, "b.json", told("/mnt/link", footage, index.next_order()));
        save(index, "c.json", told("/media/Footage", std::nullopt, index.next_order()));
        // Saved again for another folder: it is that folder's now.
        save(index, "c.json", told("/media/Elsewhere", other, index.next_order()));
        EXPECT_EQ(names(index.of_folder("/media/Footage", footage)),
                  (std::vector<std::string>{"a.json", "b.json"}));
    }
    for (int i = 0; i < 50; ++i) {
        fs::remove(dir.path() / fmt::format("other{}.json", i));
    }
    // A record whose beginning cannot be read is no folder's.
    put_file(dir.path() / "b.json", "{\"version\":1,\"folder\":");

    RecordIndex index(dir.path(), PathStyle::posix, saver_on_this_thread());
    EXPECT_EQ(names(index.of_folder("/media/Footage", footage)),
              (std::vector<std::string>{"a.json"}));
    EXPECT_EQ(names(index.of_folder("/media/Footage", std::nullopt)),
              (std::vector<std::string>{"a.json"}));
    EXPECT_EQ(names(index.of_folder("/x", other)), (std::vector<std::string>{"c.json"}));
    EXPECT_EQ(index.find("c.json")->order, 5u); // the others' records were number 1
}

TEST(RecordIndex, ARecordANewerOneOfTheSamePathAndViewTellsAllOfIsTakenAwayOnceTheNewerIsOnDisk) {
    zilk::test::TempDir dir;
    auto held = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::promise<void>>();
    auto let_go = release->get_future().share();
    auto saver = std::make_shared<platform::FileSaver>(
        [held, let_go](const fs::path& path, std::string_view bytes) -> Result<void> {
            if (held->load()) {
                let_go.wait();
            }
            return platform::save_file_atomic(path, bytes);
        });
    RecordIndex index(dir.path(), PathStyle::posix, saver);
    auto at = [&](int settle) {
        return told("/media/Footage", footage, index.next_order(), std::chrono::seconds(settle));
    };
    RecordFolder ext = told("/media/Footage", footage, 0);
    ext.settings.extensions = {"mov"};

    save(index, "s1.json", at(1));
    save(index, "ext.json", (ext.order = index.next_order(), ext));
    save(index, "link.json",
         told("/mnt/link", footage, index.next_order(), std::chrono::seconds(5)));
    saver->wait_idle();
    // A newer record of the same view that is not on disk yet takes nothing away.
    held->store(true);
    auto s2_kept = [](const std::string& name) { return name == "s2.json"; };
    save(index, "s2.json", at(2), s2_kept);
    save(index, "s3.json", at(3), s2_kept);
    EXPECT_FALSE(saver->pending(dir.path() / "s1.json")) << "s1 taken away too early";
    release->set_value();
    saver->wait_idle();
    held->store(false);
    // Once it is, the next list saved leaves out what it tells all of, but for a record that a
    // watched folder keeps.
    save(index, "s4.json", at(4), s2_kept);
    saver->wait_idle();

    EXPECT_FALSE(fs::exists(dir.path() / "s1.json"));
    // ext.json sees other files; link.json is another spelling; s3 is the newest on disk.
    for (const char* kept : {"s2.json", "s3.json", "s4.json", "ext.json", "link.json"}) {
        EXPECT_TRUE(fs::exists(dir.path() / kept)) << kept;
    }
    RecordIndex restarted(dir.path(), PathStyle::posix, saver_on_this_thread());
    EXPECT_EQ(names(restarted.of_folder("/media/Footage", footage)),
              (std::vector<std::string>{"ext.json", "link.json", "s2.json", "s3.json", "s4.json"}));
}

// A newer record of the same path and view that saw files settling does not tell all that an
// older one tells: the older one, of a quicker settle time say, may have handled them. It is
// taken away only for a newer one that saw none, on disk.
TEST(RecordIndex, ARecordIsNotTakenAwayForANewerOneThatSawFilesSettling) {
    zilk::test::TempDir dir;
    RecordIndex index(dir.path(), PathStyle::posix, saver_on_this_thread());
    auto at = [&](int settle, std::vector<std::string> settling = {}) {
        RecordFolder folder =
            told("/media/Footage", footage, index.next_order(), std::chrono::seconds(settle));
        folder.listed = folder.order - 1;
        folder.settling = settling.size();
        return std::pair{folder, settling};
    };
    // Another view of the folder: it tells nothing of the others' files, and its first save
    // looks at what its path's list names.
    auto movs_only = [&] {
        auto movs = at(3);
        movs.first.settings.extensions = {"mov"};
        return movs;
    };
    auto save_seeing = [&](const std::string& name,
                           std::pair<RecordFolder, std::vector<std::string>> at) {
        index.save(name, at.first, serialize_snapshot(Snapshot{}, &at.first, at.second),
                   nothing_live,
                   [](const Result<void>& saved) { EXPECT_TRUE(saved) << saved.error(); });
    };
    save_seeing("quick.json", at(1));
    save_seeing("slow.json", at(5, {"a.mov"}));
    save_seeing("movs.json", movs_only());
    EXPECT_TRUE(fs::exists(dir.path() / "quick.json"))
        << "taken away for a record that saw a clip settling";
    save_seeing("slow.json", at(5));
    save_seeing("movs2.json", movs_only());
    EXPECT_FALSE(fs::exists(dir.path() / "quick.json"));
    EXPECT_TRUE(fs::exists(dir.path() / "movs.json"));
}

// An agent whose first start kept, in `earlier.json`, which lists name the records saved before
// the lists were kept: the next start takes them from there, not from the records (a record
// saved since without a list is not listed), folds them into the lists, and takes the file away.
TEST(RecordIndex, TheListOfRecordsAnEarlierVersionKeptIsFoldedIntoTheListsOnce) {
    zilk::test::TempDir dir;
    save_unlisted(dir.path() / "a.json", told("/media/Footage", footage, 1));
    save_unlisted(dir.path() / "b.json", told("/mnt/link", footage, 2));
    save_unlisted(dir.path() / "late.json", told("/media/Footage", footage, 3));
    const fs::path earlier = dir.path() / "folders" / "earlier.json";
    put_file(earlier, Json({{identity_list_name(footage), {"a.json", "b.json"}},
                            {path_list_name("/media/Footage", PathStyle::posix), {"a.json"}},
                            {path_list_name("/mnt/link", PathStyle::posix), {"b.json"}}})
                          .dump());
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "the start that folds them in" : "a later start");
        RecordIndex index(dir.path(), PathStyle::posix, saver_on_this_thread());
        EXPECT_EQ(names(index.of_folder("/anywhere", footage)),
                  (std::vector<std::string>{"a.json", "b.json"}));
        EXPECT_EQ(names(index.of_folder("/media/Footage", std::nullopt)),
                  (std::vector<std::string>{"a.json"}));
        EXPECT_TRUE(index.keep_up());
        EXPECT_FALSE(fs::exists(earlier));
        EXPECT_TRUE(fs::exists(dir.path() / "folders" / "upgraded.json"));
    }
}

// Each step of the folding looks up a bounded number of records, and the whole of it a number
// linear in the names, however many names `earlier.json` holds, so that the Watcher's thread,
// which folds between its ticks, is never held: here 200 lists of 250 names. Of each list, the
// newest records are kept, whatever their place in it.
TEST(RecordIndex, AHugeListingIsFoldedInBoundedStepsKeepingEachListsNewest) {
    zilk::test::TempDir dir;
    const size_t lists = 200;
    const size_t per_list = 250;
    const size_t real = max_listed_records + 6;
    Json kept = Json::object();
    std::vector<std::string> footage_names;
    size_t saved = 0;
    for (size_t i = 0; i < per_list; ++i) {
        // The folder's records, numbered down, among names of records not there.
        if (i % 3 == 0 && saved < real) {
            const uint64_t order = real - saved++;
            footage_names.push_back(fmt::format("r{}.json", order));
            save_unlisted(dir.path() / footage_names.back(),
                          told("/media/Footage", footage, order));
        } else {
            footage_names.push_back(fmt::format("gone{}.json", i));
        }
    }
    ASSERT_EQ(saved, real);
    kept[identity_list_name(footage)] = footage_names;
    for (size_t list = 1; list < lists; ++list) {
        std::vector<std::string> names;
        for (size_t i = 0; i < per_list; ++i) {
            names.push_back(fmt::format("l{}n{}.json", list, i));
        }
        kept[identity_list_name({9, 0, list})] = names;
    }
    put_file(dir.path() / "folders" / "earlier.json", kept.dump());

    // Saved in place without a flush, for speed: the files are what is looked at.
    auto saver = std::make_shared<platform::FileSaver>(
        [](const fs::path& path, std::string_view bytes) { return write_file(path, bytes); });
    saver->stop();
    RecordIndex index(dir.path(), PathStyle::posix, saver);
    EXPECT_TRUE(index.of_folder("/none", std::nullopt).empty()); // every name found
    auto lists_written = [&] {
        size_t written = 0;
        for (const auto& entry : fs::directory_iterator(dir.path() / "folders")) {
            written += entry.path().filename().string().starts_with("id-") ? 1 : 0;
        }
        return written;
    };
    // Each list comes with the bound of names: a step folds a bounded number of them.
    const size_t lists_a_step = max_fold_names_a_step / max_listed_records + 1;
    bool done = false;
    size_t steps = 0;
    for (size_t written = 0; steps < lists && !done; ++steps) {
        const size_t looked_up = index.lookups();
        done = index.keep_up();
        EXPECT_LE(index.lookups() - looked_up, 3 * max_fold_names_a_step) << "step " << steps;
        const size_t now = lists_written();
        EXPECT_LE(now - written, lists_a_step) << "step " << steps;
        written = now;
    }
    ASSERT_TRUE(done) << "the folding did not end";
    EXPECT_EQ(lists_written(), lists);
    EXPECT_LE(index.lookups(), lists * per_list);

    std::set<std::string> newest;
    for (uint64_t order = real - max_listed_records + 1; order <= real; ++order) {
        newest.insert(fmt::format("r{}.json", order));
    }
    const Json on_disk =
        Json::parse(read_file(dir.path() / "folders" / identity_list_name(footage)).value());
    EXPECT_EQ(on_disk["records"].get<std::set<std::string>>(), newest);
    EXPECT_EQ(names(index.of_folder("/media/Footage", footage)),
              std::vector<std::string>(newest.begin(), newest.end()));
    const Json other =
        Json::parse(read_file(dir.path() / "folders" / identity_list_name({9, 0, 1})).value());
    EXPECT_EQ(other["records"].size(), max_listed_records);
    EXPECT_TRUE(fs::exists(dir.path() / "folders" / "upgraded.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "folders" / "earlier.json"));
}

// A start goes on from where an earlier one stopped only when the record it stopped at is there
// as it was; else every record is listed again, and the log says so once. A place at time 0, or
// at a record gone since, would have every record after it taken for read.
TEST(RecordIndex, AListingGoesOnOnlyFromARecordThereAsItWas) {
    const auto now = fs::file_time_type::clock::now();
    struct Case {
        const char* name;
        // Where it stopped, given the last-write time of the record it stopped at (b.json).
        std::function<Json(int64_t b_written)> through;
        bool said;
    } cases[] = {
        {"at the record as it was",
         [](int64_t b) {
             return Json{{"written", b}, {"name", "b.json"}};
         },
         false},
        {"at time 0",
         [](int64_t) {
             return Json{{"written", 0}, {"name", "b.json"}};
         },
         true},
        {"at a record gone since",
         [](int64_t b) {
             return Json{{"written", b}, {"name", "gone.json"}};
         },
         true},
        {"told as no place",
         [](int64_t) {
             return Json{{"written", "soon"}};
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zilk::test::LogCapture log;
        zilk::test::TempDir dir;
        const platform::FolderIdentity a_id{8, 0, 1}, b_id{8, 0, 2}, c_id{8, 0, 3};
        int age = 10;
        for (const auto& [name, id] :
             {std::pair{"a.json", a_id}, {"b.json", b_id}, {"c.json", c_id}}) {
            save_unlisted(dir.path() / name, told(fmt::format("/media/{}", name), id, 0));
            fs::last_write_time(dir.path() / name, now - std::chrono::seconds(age));
            age *= 10;
        }
        const int64_t b_written =
            static_cast<int64_t>(platform::read_metadata(dir.path() / "b.json").value().mtime_ns);
        Json kept = {{identity_list_name(a_id), {"a.json"}}};
        kept["through"] = c.through(b_written);
        put_file(dir.path() / "folders" / "earlier.json", kept.dump());

        RecordIndex index(dir.path(), PathStyle::posix, saver_on_this_thread());
        for (const auto& [name, id] :
             {std::pair{"a.json", a_id}, {"b.json", b_id}, {"c.json", c_id}}) {
            EXPECT_EQ(names(index.of_folder("/elsewhere", id)), std::vector<std::string>{name});
        }
        const auto lines = log.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) {
                                    return line.find("earlier.json goes on from") !=
                                               std::string::npos &&
                                           line.ends_with("every record is listed again");
                                }),
                  c.said ? 1 : 0);
    }
}

// An `earlier.json` that cannot be read, or that is no file, is said once in the log and set
// aside: every record is listed again, nothing is refused and so tried again, and a later start
// leaves it be. A file is written over by what this start finds, and taken away in the end.
TEST(RecordIndex, AListingThatCannotBeReadIsSaidOnceAndSetAside) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* said;
        bool file;
    } cases[] = {
        {"cut short",
         [](const fs::path& at) { put_file(at, R"({"id-7-0-2a.json":["a.json","b.)"); },
         "cannot read", true},
        {"no JSON", [](const fs::path& at) { put_file(at, "{nothing}"); }, "cannot read", true},
        {"not an object", [](const fs::path& at) { put_file(at, "[]"); }, "cannot read", true},
        {"a folder", [](const fs::path& at) { put_file(at / "inside.json", "{}"); }, "is no file",
         false},
        {"a value longer than any it is written with",
         [](const fs::path& at) {
             put_file(at, "{\"" + std::string(200'000, 'a') + "\":[\"a.json\"]}");
         },
         "cannot read", true},
        {"values within its lists",
         [](const fs::path& at) { put_file(at, R"({"id-7-0-2a.json":[["a.json"]]})"); },
         "cannot read", true},
        // Neither where its listing stopped nor that it ended, as no start leaves it.
        {"empty", [](const fs::path& at) { put_file(at, "{}"); }, "tells neither", true},
        {"empty lists",
         [](const fs::path& at) {
             put_file(at, R"({"id-7-0-2a.json":[],"sub/x.json":["a.json"]})");
         },
         "tells neither", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zilk::test::LogCapture log;
        zilk::test::TempDir dir;
        save_unlisted(dir.path() / "a.json", told("/media/Footage", footage, 1));
        save_unlisted(dir.path() / "b.json", told("/media/Other", other, 2));
        const fs::path earlier = dir.path() / "folders" / "earlier.json";
        c.make(earlier);
        auto said = [&] {
            const auto lines = log.lines();
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find("earlier.json") != std::string::npos &&
                       line.find(c.said) != std::string::npos;
            });
        };
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start == 0 ? "the start that lists them" : "a later start");
            auto saver = std::make_shared<platform::FileSaver>();
            {
                RecordIndex index(dir.path(), PathStyle::posix, saver);
                EXPECT_EQ(names(index.of_folder("/x", footage)),
                          std::vector<std::string>{"a.json"});
                EXPECT_EQ(names(index.of_folder("/x", other)), std::vector<std::string>{"b.json"});
                EXPECT_TRUE(fold_to_end(index, *saver)) << "the folding did not end";
                saver->wait_idle();
                EXPECT_EQ(saver->failed_count(), 0u);
            }
            saver->wait_idle();
            EXPECT_EQ(saver->failed_count(), 0u);
            EXPECT_EQ(said(), 1);
            EXPECT_TRUE(fs::exists(dir.path() / "folders" / "upgraded.json"));
            EXPECT_EQ(fs::exists(earlier), !c.file);
        }
    }
}

// Of the lists that `earlier.json` names, only one named as the agent names lists is used: a
// path (absolute, into a folder, going up, a Windows one) or a name too long for a file is left
// out and said once, and nothing is read or written outside the lists' folder. A list whose place
// holds something that is no file, which no save could put there, is left out too, said once:
// the folding ends, the upgrade is marked done and nothing is left refused to be tried again.
TEST(RecordIndex, AListingsListsAreOnlyThoseNamedAsTheAgentNamesThem) {
    zilk::test::LogCapture log;
    zilk::test::TempDir dir;
    zilk::test::TempDir outside;
    const fs::path records = dir.path() / "records";
    const fs::path lists = records / "folders";
    const fs::path victim = outside.path() / "settings.json";
    put_file(victim, R"({"kept":true})");
    put_file(dir.path() / "escape-a.json", R"({"kept":true})");
    save_unlisted(records / "a.json", told("/media/Footage", footage, 1));
    const Json kept = {
        {identity_list_name(footage), {"a.json"}},
        {path_to_utf8(victim), {"a.json"}},
        {"sub/x.json", {"a.json"}},
        {"../../escape-a.json", {"a.json"}},
        {"x/../escape-b.json", {"a.json"}},
        {"x\\..\\..\\settings.json", {"a.json"}},
        {std::string(300, 'x') + ".json", {"a.json"}},
        {identity_list_name(other), {"a.json"}},
    };
    put_file(lists / identity_list_name(other) / "inside.json", "{}");
    put_file(lists / "earlier.json", kept.dump());
    auto saver = std::make_shared<platform::FileSaver>();
    {
        RecordIndex index(records, PathStyle::posix, saver);
        EXPECT_EQ(names(index.of_folder("/x", footage)), std::vector<std::string>{"a.json"});
        EXPECT_TRUE(fold_to_end(index, *saver)) << "the folding did not end";
        saver->wait_idle();
        EXPECT_EQ(saver->failed_count(), 0u);
    }
    saver->wait_idle();
    EXPECT_EQ(read_file(victim).value(), R"({"kept":true})");
    EXPECT_EQ(read_file(dir.path() / "escape-a.json").value(), R"({"kept":true})");
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        files.insert(fs::relative(entry.path(), dir.path()).generic_string());
    }
    const std::string folder_in_place = "records/folders/" + identity_list_name(other);
    EXPECT_EQ(files, (std::set<std::string>{"escape-a.json", "records", "records/a.json",
                                            "records/folders",
                                            "records/folders/" + identity_list_name(footage),
                                            "records/folders/upgraded.json", folder_in_place,
                                            folder_in_place + "/inside.json"}));
    const auto lines = log.lines();
    auto said = [&](const std::string& what) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(what) != std::string::npos;
        });
    };
    EXPECT_EQ(said("names 6 list(s) of records by a name that no list has"), 1)
        << fmt::format("{}", fmt::join(lines, "\n"));
    EXPECT_EQ(said(identity_list_name(other) + " is no file"), 1)
        << fmt::format("{}", fmt::join(lines, "\n"));
}

// A list file holds no more than `max_listed_records` names as the agent writes it: one that
// holds more, damaged or crafted, is read within a bound whatever its size, said once, and the
// newest of the names read are kept. Each of those is ranked once: the work is linear in them
// (a selection that looks records up again for each comparison costs thousands). A newer record
// named past the bound is found by its own name.
TEST(RecordIndex, AListFileIsReadWithinABoundKeepingTheNewestOfWhatWasRead) {
    zilk::test::LogCapture log;
    zilk::test::TempDir dir;
    std::vector<std::string> listed;
    std::set<std::string> newest;
    for (uint64_t i = 0; i < max_list_names_read; ++i) {
        const uint64_t order = (i * 37) % max_list_names_read + 1; // spread through the list
        listed.push_back(fmt::format("r{}.json", order));
        save_unlisted(dir.path() / listed.back(), told("/media/Footage", footage, order));
        if (order > max_list_names_read - max_listed_records) {
            newest.insert(listed.back());
        }
    }
    for (int i = 0; i < 100'000; ++i) {
        listed.push_back(fmt::format("gone{}.json", i));
    }
    listed.push_back("last.json");
    save_unlisted(dir.path() / "last.json", told("/media/Footage", footage, 1000));
    put_file(dir.path() / "folders" / identity_list_name(footage),
             Json({{"records", listed}}).dump());
    put_file(dir.path() / "folders" / "upgraded.json", "{}");

    RecordIndex index(dir.path(), PathStyle::posix, saver_on_this_thread());
    EXPECT_EQ(names(index.of_folder("/x", footage)),
              std::vector<std::string>(newest.begin(), newest.end()));
    EXPECT_LE(index.lookups(), 3 * max_list_names_read);
    ASSERT_NE(index.find("last.json"), nullptr);
    EXPECT_EQ(index.find("last.json")->order, 1000u);
    EXPECT_EQ(names(index.of_folder("/y", footage)),
              std::vector<std::string>(newest.begin(), newest.end()));
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("is larger than a list is written") !=
                                       std::string::npos;
                            }),
              1)
        << fmt::format("{}", fmt::join(lines, "\n"));
}

// A listing whose lists name the same records again and again reads each record's beginning once
// to rank it, however many lists name it: here 300 lists, each of 200 names of which 20 are of
// records there, which a list past the bound is ranked by.
TEST(EarlierRecords, EachRecordTheListingNamesIsRankedOnce) {
    zilk::test::TempDir dir;
    std::vector<std::string> real;
    for (uint64_t i = 0; i < 20; ++i) {
        real.push_back(fmt::format("r{}.json", i));
        save_unlisted(dir.path() / real.back(),
                      told(fmt::format("/media/F{}", i), platform::FolderIdentity{6, 0, i}, i + 1));
    }
    Json kept = Json::object();
    for (uint64_t list = 0; list < 300; ++list) {
        std::vector<std::string> names;
        for (size_t i = 0; i < 200; ++i) {
            names.push_back(i % 10 == 0 ? real[(list + i / 10) % real.size()]
                                        : fmt::format("gone{}-{}.json", list, i));
        }
        kept[identity_list_name({9, 0, list})] = names;
    }
    put_file(dir.path() / "folders" / "earlier.json", kept.dump());
    EarlierRecords listing(dir.path(), PathStyle::posix, saver_on_this_thread());
    ASSERT_TRUE(listing.wait_found(std::nullopt, {}));
    EXPECT_GT(listing.records_ranked(), 0u);
    EXPECT_LE(listing.records_ranked(), real.size());
    // Each list keeps the newest: every record of it that is there.
    const std::vector<std::string> first = listing.take(identity_list_name({9, 0, 0}));
    EXPECT_EQ(first.size(), max_listed_records);
    for (const std::string& name : real) {
        EXPECT_NE(std::find(first.begin(), first.end(), name), first.end()) << name;
    }
}

// The folding puts a bounded number of lists in the saver's line at a time, whatever the number
// of records, so that the line stays short for the records that new footage waits for; every
// list is saved in the end, and only then is the upgrade marked done.
TEST(RecordIndex, TheFoldingKeepsABoundedNumberOfListsInLine) {
    zilk::test::TempDir dir;
    const int count = static_cast<int>(max_folds_in_line) * 2;
    for (int i = 0; i < count; ++i) {
        save_unlisted(dir.path() / fmt::format("r{}.json", i),
                      told(fmt::format("/media/F{}", i),
                           platform::FolderIdentity{7, 1, static_cast<uint64_t>(i)}, 0));
    }
    zilk::test::HeldDisk disk;
    auto saver = std::make_shared<platform::FileSaver>(disk.save(), disk.remove());
    RecordIndex index(dir.path(), PathStyle::posix, saver);
    EXPECT_TRUE(index.of_folder("/none", std::nullopt).empty()); // every record found
    auto in_line = [&] {
        int lists = 0;
        for (int i = 0; i < count; ++i) {
            const auto id = platform::FolderIdentity{7, 1, static_cast<uint64_t>(i)};
            for (const std::string& list :
                 {identity_list_name(id),
                  path_list_name(fmt::format("/media/F{}", i), PathStyle::posix)}) {
                lists += saver->pending(dir.path() / "folders" / list) ? 1 : 0;
            }
        }
        return lists;
    };
    disk.hold();
    for (int step = 0; step < 3; ++step) {
        EXPECT_FALSE(index.keep_up());
        EXPECT_EQ(in_line(), static_cast<int>(max_folds_in_line)) << "step " << step;
    }
    disk.let_go();
    ASSERT_TRUE(fold_to_end(index, *saver, 2 * count)) << "the folding did not end";
    saver->wait_idle();
    for (int i = 0; i < count; ++i) {
        const auto id = platform::FolderIdentity{7, 1, static_cast<uint64_t>(i)};
        const auto list = disk.file(dir.path() / "folders" / identity_list_name(id));
        ASSERT_TRUE(list) << i;
        EXPECT_EQ(Json::parse(*list)["records"], Json::array({fmt::format("r{}.json", i)}));
    }
    EXPECT_TRUE(disk.file(dir.path() / "folders" / "upgraded.json"));
}

// A record is taken away for a newer one of the same path and view only once the saver has said
// that the newer one is on disk and named there by the path's list: a save that failed proves
// nothing (what the disk refused is still only in the saver's line), whether the disk refused
// everything (full), the record only, or the lists only (their folder refused).
TEST(RecordIndex, ARecordIsTakenAwayOnlyForANewerOneTheSaverSaidItWrote) {
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> refused;
    };
    const Case cases[] = {
        {"a full disk", [](const fs::path&) { return true; }},
        {"the record refused", [](const fs::path& path) { return path.filename() == "s2.json"; }},
        {"the lists refused",
         [](const fs::path& path) { return path.parent_path().filename() == "folders"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zilk::test::TempDir dir;
        auto refusing = std::make_shared<std::atomic<bool>>(false);
        auto saver = std::make_shared<platform::FileSaver>(
            [refusing, refused = c.refused](const fs::path& path,
                                            std::string_view bytes) -> Result<void> {
                if (refusing->load() && refused(path)) {
                    return fail("No space left on device");
                }
                return platform::save_file_atomic(path, bytes);
            });
        RecordIndex index(dir.path(), PathStyle::posix, saver);
        auto at = [&](int settle) {
            return told("/media/Footage", footage, index.next_order(),
                        std::chrono::seconds(settle));
        };
        auto save_now = [&](const std::string& name, const RecordFolder& folder) {
            index.save(name, folder, serialize_snapshot(Snapshot{}, &folder), nothing_live, {});
            saver->wait_idle();
        };
        save_now("s1.json", at(1));
        refusing->store(true);
        save_now("s2.json", at(2));
        save_now("s3.json", at(3)); // its list is saved, and the records it names looked at
        EXPECT_TRUE(fs::exists(dir.path() / "s1.json")) << "taken away for a save that failed";

        refusing->store(false);
        save_now("s2.json", at(2));
        save_now("s4.json", at(4));
        EXPECT_FALSE(fs::exists(dir.path() / "s1.json")) << "kept once the newer one is on disk";
        EXPECT_TRUE(fs::exists(dir.path() / "s4.json"));
        // What the path's list names is there to be found.
        RecordIndex restarted(dir.path(), PathStyle::posix, saver_on_this_thread());
        for (const auto& [name, folder] : restarted.of_folder("/media/Footage", std::nullopt)) {
            EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
        }
    }
}

// Whether a write of `first` ended before the first write of `then` began.
bool written_before(const std::vector<std::string>& seen, const std::string& first,
                    const std::string& then) {
    const auto begun = std::find(seen.begin(), seen.end(), "write " + then);
    return std::find(seen.begin(), begun, "wrote " + first) != begun;
}

// No record is on disk that its folder's lists do not name: each list a record is newly named in
// is written before the record, also when the record is saved again for another folder.
TEST(RecordIndex, AFoldersListsAreWrittenBeforeARecordTheyNameForTheFirstTime) {
    zilk::test::TempDir dir;
    zilk::test::HeldDisk disk;
    auto saver = std::make_shared<platform::FileSaver>(disk.save(), disk.remove());
    RecordIndex index(dir.path(), PathStyle::posix, saver);
    save(index, "r.json", told("/media/Footage", footage, index.next_order()));
    saver->wait_idle();
    save(index, "r.json", told("/media/Elsewhere", other, index.next_order()));
    saver->wait_idle();
    const std::vector<std::string> seen = disk.seen();
    for (const std::string& list :
         {identity_list_name(footage), path_list_name("/media/Footage", PathStyle::posix),
          identity_list_name(other), path_list_name("/media/Elsewhere", PathStyle::posix)}) {
        EXPECT_TRUE(std::find(seen.begin(), seen.end(), "wrote " + list) != seen.end()) << list;
    }
    EXPECT_TRUE(written_before(seen, identity_list_name(footage), "r.json") &&
                written_before(seen, path_list_name("/media/Footage", PathStyle::posix), "r.json"))
        << fmt::format("{}", fmt::join(seen, "\n"));
    // The second save of the record comes after the lists of its new folder.
    const auto second = std::find(std::find(seen.begin(), seen.end(), "write r.json") + 1,
                                  seen.end(), "write r.json");
    ASSERT_NE(second, seen.end());
    for (const std::string& list :
         {identity_list_name(other), path_list_name("/media/Elsewhere", PathStyle::posix)}) {
        EXPECT_NE(std::find(seen.begin(), second, "wrote " + list), second) << list;
    }
}

// A list whose save the disk refused is saved again with the next save of a record it names,
// though it names that record already.
TEST(RecordIndex, AListWhoseSaveWasRefusedIsSavedAgainWithItsRecordsNextSave) {
    zilk::test::TempDir dir;
    zilk::test::HeldDisk disk;
    auto saver = std::make_shared<platform::FileSaver>(disk.save(), disk.remove());
    RecordIndex index(dir.path(), PathStyle::posix, saver);
    const fs::path list = dir.path() / "folders" / identity_list_name(footage);
    disk.refuse_next("No space left on device", list.filename().string());
    index.save("r.json", told("/media/Footage", footage, index.next_order()),
               serialize_snapshot(Snapshot{}), nothing_live, {});
    saver->wait_idle();
    const auto seen = disk.seen();
    ASSERT_NE(std::find(seen.begin(), seen.end(), "refused " + list.filename().string()),
              seen.end())
        << fmt::format("{}", fmt::join(seen, "\n"));
    ASSERT_FALSE(disk.file(list));

    save(index, "r.json", told("/media/Footage", footage, index.next_order()));
    saver->wait_idle();
    const auto saved = disk.file(list);
    ASSERT_TRUE(saved) << fmt::format("{}", fmt::join(disk.seen(), "\n"));
    EXPECT_EQ(Json::parse(*saved)["records"], Json::array({"r.json"}));
}

// A records folder, or its folder of lists, that cannot be made (a file is in its place) refuses
// the writes that need it as a full disk does: what waits for the record waits on, and no record
// is on disk without its lists. Once the folder can be made, the disk is tried again: the lists,
// then the record, are written, and what waited goes.
TEST(RecordIndex, AFolderThatCannotBeMadeRefusesTheRecordUntilItCan) {
    for (const char* in_the_way : {"records", "records/folders"}) {
        SCOPED_TRACE(in_the_way);
        zilk::test::TempDir dir;
        const fs::path records = dir.path() / "records";
        const fs::path blocker = dir.path() / in_the_way;
        put_file(blocker, "a file where a folder goes");
        zilk::test::HeldDisk disk(true);
        auto saver = std::make_shared<platform::FileSaver>(disk.save(), disk.remove());
        RecordIndex index(records, PathStyle::posix, saver);
        const RecordFolder folder = told("/media/Footage", footage, index.next_order());
        index.save("r.json", folder, serialize_snapshot(Snapshot{}, &folder), nothing_live, {});
        std::atomic<bool> told_of{false};
        saver->after(records / "r.json", [&] { told_of = true; });
        saver->wait_idle();
        EXPECT_FALSE(told_of) << "what tells of the record went with no record on disk";
        EXPECT_FALSE(fs::exists(records / "r.json"));
        EXPECT_GT(saver->failed_count(), 0u);

        fs::remove(blocker);
        index.probe_room();
        ASSERT_TRUE(zilk::test::eventually([&] { return told_of.load(); }))
            << fmt::format("{}", fmt::join(disk.seen(), "\n"));
        EXPECT_TRUE(fs::exists(records / "r.json"));
        const auto seen = disk.seen();
        EXPECT_TRUE(
            written_before(seen, path_list_name("/media/Footage", PathStyle::posix), "r.json"))
            << fmt::format("{}", fmt::join(seen, "\n"));
    }
}

// A record still in line that a newer one of the same path and view tells all of, and that no
// watched folder keeps, is not written: a peer that gives a folder another settle time again and
// again leaves one record in line, not one for each. Its caller hears the newer one's outcome.
TEST(RecordIndex, ARecordStillInLineThatANewerOneTellsAllOfIsNotWritten) {
    zilk::test::TempDir dir;
    zilk::test::HeldDisk disk;
    auto saver = std::make_shared<platform::FileSaver>(disk.save(), disk.remove());
    RecordIndex index(dir.path(), PathStyle::posix, saver);
    auto at = [&](int settle) {
        return told("/media/Footage", footage, index.next_order(), std::chrono::seconds(settle));
    };
    RecordFolder ext = told("/media/Footage", footage, 0);
    ext.settings.extensions = {"mov"};
    disk.hold();
    save(index, "s1.json", at(1));
    ASSERT_TRUE(disk.wait_begun(1)) << "no write began";
    save(index, "ext.json", (ext.order = index.next_order(), ext));
    save(index, "s2.json", at(2), [](const std::string& name) { return name == "s1.json"; });
    saver->after(dir.path() / "s2.json", [&] { disk.note("told s2"); });
    int heard = 0;
    index.save("s3.json", at(3), "{}", nothing_live, [&](const Result<void>&) { ++heard; });
    save(index, "s4.json", at(4));
    disk.let_go();
    saver->wait_idle();

    const auto seen = disk.seen();
    auto wrote = [&](const std::string& name) {
        return std::count(seen.begin(), seen.end(), "wrote " + name);
    };
    EXPECT_EQ(wrote("ext.json"), 1) << "a record of another view is written";
    EXPECT_EQ(wrote("s1.json") + wrote("s2.json") + wrote("s3.json"), 0)
        << "a record a newer one tells all of was written";
    EXPECT_EQ(wrote("s4.json"), 1);
    EXPECT_EQ(heard, 1);
    EXPECT_LT(std::find(seen.begin(), seen.end(), "wrote s4.json"),
              std::find(seen.begin(), seen.end(), "told s2"));
}

// Two watched folders on one place with one view and different settle times, as two projects on
// one card have, while a slow flush holds one record: the first folder's message waits for its
// record, the second's records are saved, taken away and saved again in its place, and the first
// lets its record go. With one writer and with as many as the agent's records' saver has,
// nothing waits for good: the message, moved to the record that replaces the one it waited for,
// goes once that is on disk, and the line is written whole.
TEST(RecordIndex, TwoFoldersOnOnePlaceChangingSettleTimesHoldNoMessageForGood) {
    for (const size_t writers : {size_t{1}, record_saver_limits.writers}) {
        SCOPED_TRACE(fmt::format("{} writer(s)", writers));
        zilk::test::TempDir dir;
        zilk::test::HeldDisk disk(true);
        auto saver = std::make_shared<platform::FileSaver>(
            disk.save(), disk.remove(), platform::FileSaver::Limits{.writers = writers});
        const zilk::test::Watchdog watchdog(
            fmt::format("RecordIndex.TwoFoldersOnOnePlace...: with {} writer(s) the line never "
                        "ended",
                        writers),
            zilk::test::HeldDisk::longest_hold * 3);
        RecordIndex index(dir.path(), PathStyle::posix, saver);
        std::set<std::string> kept;
        const auto live = [&](const std::string& name) { return kept.contains(name); };
        auto save_now = [&](const std::string& name, int settle, bool wait = true) {
            const RecordFolder folder =
                told("/media/Card", footage, index.next_order(), std::chrono::seconds(settle));
            index.save(name, folder, serialize_snapshot(Snapshot{}, &folder), live, {});
            if (wait) {
                saver->wait_idle();
            }
        };
        const fs::path o = dir.path() / "o.json";

        kept = {"a.json", "o.json"}; // the second folder at settle 1, the first at settle 2
        save_now("a.json", 1);
        save_now("o.json", 2);
        auto writes_of_o = [&] {
            const auto seen = disk.seen();
            return std::count(seen.begin(), seen.end(), "write o.json");
        };
        disk.hold_only("o.json");
        save_now("o.json", 2, false); // a clip: its write flushes
        ASSERT_TRUE(zilk::test::eventually([&] { return writes_of_o() == 2; }))
            << "the record's second write never began";
        save_now("o.json", 2, false); // another clip, in line behind it
        std::atomic<int> told_first{0};
        saver->after(o, [&] { ++told_first; }); // the first folder's message
        kept = {"b.json", "o.json"};            // the second folder goes to settle 3
        save_now("b.json", 3, false);           // "a" is taken away: "o" tells all of it
        kept = {"b.json"};                      // the first folder lets its record go
        kept = {"a.json"};                      // the second goes back to settle 1
        save_now("a.json", 1, false);           // "o" waits in line: "a" tells all of it
        EXPECT_EQ(told_first, 0) << "the message went before its record was on disk";

        disk.let_go();
        saver->wait_idle();
        EXPECT_EQ(told_first, 1) << "the first folder's message never went";
        saver->stop();
        EXPECT_TRUE(fs::exists(dir.path() / "a.json"));
    }
}

} // namespace
} // namespace zilk::watcher
