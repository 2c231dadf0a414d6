#include "agent/watcher/folder_history.hpp"

#include "agent/watcher/folder_scan.hpp"
#include "agent/watcher/test_tree.hpp"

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

RecordFolder told(const std::string& path, std::optional<platform::FolderIdentity> identity,
                  uint64_t saved, std::chrono::seconds settle = std::chrono::seconds(3)) {
    RecordFolder folder;
    folder.settings.path = path;
    folder.settings.settle = settle;
    folder.identity = identity;
    folder.saved = saved;
    return folder;
}

void save(const fs::path& file, const RecordFolder& folder) {
    ASSERT_TRUE(save_snapshot(Snapshot{}, file, folder.settings.path, &folder));
}

std::vector<std::string> names(const std::vector<std::pair<std::string, const RecordFolder*>>& of) {
    std::vector<std::string> out;
    for (const auto& [name, folder] : of) {
        out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(RecordIndex, FindsAFoldersRecordsByItsIdentityAndByItsPathInAnySpelling) {
    zilk::test::TempDir dir;
    const platform::FolderIdentity footage{7, 0, 42};
    const platform::FolderIdentity other{7, 0, 43};
    save(dir.path() / "a.json", told("/media/Footage", footage, 1));
    save(dir.path() / "b.json", told("/mnt/link", footage, 2, std::chrono::seconds(2)));
    save(dir.path() / "c.json", told("/media/Other", other, 3));
    save(dir.path() / "d.json", told("/media/NoIdentity", std::nullopt, 4));
    // A record saved before records told their folder, and a file that is no record.
    put_file(dir.path() / "e.json", R"({"version":1,"files":{},"renames":[]})");
    put_file(dir.path() / "notes.txt", "x");

    RecordIndex index(dir.path(), PathStyle::posix);
    EXPECT_EQ(names(index.of_folder("/anywhere", footage)),
              (std::vector<std::string>{"a.json", "b.json"}));
    EXPECT_EQ(names(index.of_folder("/media//Footage/", std::nullopt)),
              (std::vector<std::string>{"a.json"}));
    EXPECT_EQ(names(index.of_folder("/media/NoIdentity", other)),
              (std::vector<std::string>{"c.json", "d.json"}));
    EXPECT_TRUE(index.of_folder("/media/footage", std::nullopt).empty()); // POSIX names are exact
    ASSERT_NE(index.find("b.json"), nullptr);
    EXPECT_EQ(index.find("b.json")->settings.settle, std::chrono::seconds(2));
    EXPECT_EQ(index.find("b.json")->saved, 2u);
    EXPECT_EQ(index.find("e.json"), nullptr);

    // A save moves a record to the folder it is now saved for.
    index.saved("a.json", told("/media/Moved", other, 5));
    EXPECT_EQ(names(index.of_folder("/anywhere", footage)), (std::vector<std::string>{"b.json"}));
    EXPECT_EQ(names(index.of_folder("/media/Moved", std::nullopt)),
              (std::vector<std::string>{"a.json"}));

    RecordIndex windows(dir.path(), PathStyle::windows);
    EXPECT_EQ(names(windows.of_folder("/MEDIA/footage", std::nullopt)),
              (std::vector<std::string>{"a.json"}));
}

} // namespace
} // namespace zilk::watcher
