#include "agent/watcher/snapshot.hpp"

#include "base/files.hpp"
#include "base/test_support.hpp"
#include "platform/environment.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zilk::watcher {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

FolderConfig folder(const char* path) {
    FolderConfig c;
    c.id = "f";
    c.path = path;
    return c;
}

TEST(SnapshotName, SignatureHoldsPathAndEverySetting) {
    EXPECT_EQ(snapshot_signature(folder("D:\\Footage\\")),
              "d:/footage|sub=true|settle=3000|cloud=false|seq=true|ext=|if=|ifl=|skip=|seqd=");
    FolderConfig c = folder("E:\\Jobs\\Ä");
    c.settle = 2500ms;
    c.subfolders = false;
    c.extensions = {"MOV", "mxf"};
    c.ignore_folders = {"Cache\\X"};
    c.ignore_files = {"*.bak", "a"};
    c.skip_list = {"b", "c"};
    c.sequence_settings = {{"a", false}, {"a", true}};
    EXPECT_EQ(snapshot_signature(c), "e:/jobs/ä|sub=false|settle=2500|cloud=false|seq=true|"
                                     "ext=mov,mxf|if=cache/x|ifl=*.bak,a|skip=b,c|"
                                     "seqd=a=false,a=true");
}

TEST(SnapshotName, SpellingsOfOneFolderShareAFile) {
    std::string name = snapshot_file_name(folder("D:\\Footage\\"));
    EXPECT_EQ(name, "ee2838ed896bd46e.json");
    EXPECT_EQ(snapshot_file_name(folder("d:/footage")), name);
    EXPECT_EQ(snapshot_file_name(folder("D:\\FOOTAGE")), name);
    EXPECT_NE(snapshot_file_name(folder("D:\\Footage\\A")), name);
    FolderConfig other = folder("D:\\Footage");
    other.settle = 2s;
    EXPECT_NE(snapshot_file_name(other), name);
}

TEST(SnapshotName, HashIsFnv1a64) {
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a64(std::string(8, '\0')), 0xa8c7f832281a39c5ull);
}

Snapshot sample() {
    Snapshot s;
    s.files["b/clip \"1\".mov"] = Entry{10, 20, false, std::nullopt, false, 0};
    s.files["a.mov"] = Entry{1, 2, true, 18446744073709551615ull, true, 1700000000};
    s.files["Ä/\n.png"] = Entry{3, 4, false, 0, false, 5};
    s.renames.push_back({"x.mov", "y.mov", 1700000001});
    return s;
}

TEST(SnapshotFile, ExactBytesAndReadBack) {
    std::string bytes = serialize_snapshot(sample());
    EXPECT_EQ(bytes, "{\"version\":1,\"files\":{"
                     "\"a.mov\":{\"size\":1,\"mtime\":2,\"cloud\":true,\"fp\":18446744073709551615,"
                     "\"bad\":true,\"seen\":1700000000},"
                     "\"b/clip \\\"1\\\".mov\":{\"size\":10,\"mtime\":20},"
                     "\"Ä/\\n.png\":{\"size\":3,\"mtime\":4,\"fp\":0,\"seen\":5}},"
                     "\"renames\":[{\"from\":\"x.mov\",\"to\":\"y.mov\",\"at\":1700000001}]}");
    auto back = parse_snapshot(bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->files, sample().files);
    EXPECT_EQ(back->renames, sample().renames);
    EXPECT_EQ(serialize_snapshot(*back), bytes);
    EXPECT_EQ(serialize_snapshot(Snapshot{}), "{\"version\":1,\"files\":{},\"renames\":[]}");
}

// A record tells the folder it was saved for before its files, in keys that a reader of the
// files alone passes over.
TEST(SnapshotFile, TellsItsFolderBeforeItsFiles) {
    RecordFolder told;
    told.settings = folder("D:\\Media\\a,\"files\":{}");
    told.settings.settle = 2500ms;
    told.settings.subfolders = false;
    told.settings.extensions = {"mov", "MXF"};
    told.settings.ignore_folders = {"Cache"};
    told.settings.ignore_files = {"*.bak"};
    told.settings.skip_list = {"b", "c"};
    told.settings.sequence_settings = {{"a", false}, {"c", true}};
    told.identity = platform::FolderIdentity{1, 2, 18446744073709551615ull};
    told.order = 1700000000;
    const std::string bytes = serialize_snapshot(sample(), &told);
    EXPECT_TRUE(bytes.starts_with("{\"version\":1,\"folder\":{")) << bytes;
    EXPECT_TRUE(bytes.ends_with(serialize_snapshot(sample()).substr(12))) << bytes;

    auto files = parse_snapshot(bytes);
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(files->files, sample().files);
    EXPECT_EQ(files->renames, sample().renames);

    auto back = parse_record_folder(bytes);
    ASSERT_TRUE(back);
    const FolderConfig& c = back->settings;
    EXPECT_EQ(c.path, told.settings.path);
    EXPECT_EQ(c.settle, 2500ms);
    EXPECT_FALSE(c.subfolders);
    EXPECT_EQ(c.extensions, told.settings.extensions);
    EXPECT_EQ(c.ignore_folders, told.settings.ignore_folders);
    EXPECT_EQ(c.ignore_files, told.settings.ignore_files);
    EXPECT_EQ(c.skip_list, told.settings.skip_list);
    EXPECT_EQ(c.sequence_settings, told.settings.sequence_settings);
    EXPECT_EQ(snapshot_file_name(c), snapshot_file_name(told.settings));
    EXPECT_EQ(back->identity, told.identity);
    EXPECT_EQ(back->order, 1700000000u);
    // Records saved before they were numbered tell when they were saved.
    auto timed =
        parse_record_folder(R"({"version":1,"folder":{"path":"/a"},"saved":7,"files":{}})");
    ASSERT_TRUE(timed);
    EXPECT_EQ(timed->order, 0u);
    EXPECT_EQ(timed->saved, 7u);

    // Records saved before records told their folder, and texts that are no record.
    for (std::string_view none : {std::string_view(R"({"version":1,"files":{},"renames":[]})"),
                                  std::string_view(R"([1,{},[]])"), std::string_view("{\"folder"),
                                  std::string_view(R"({"version":1,"folder":7,"files":{}})")}) {
        EXPECT_FALSE(parse_record_folder(none)) << none;
    }

    // An identity that is not three whole numbers that fit is none; the folder is still told.
    const std::pair<std::string_view, std::optional<platform::FolderIdentity>> identities[] = {
        {"0:0:0", platform::FolderIdentity{0, 0, 0}},
        {"18446744073709551615:1:2", platform::FolderIdentity{18446744073709551615ull, 1, 2}},
        {"18446744073709551616:1:2", std::nullopt},
        {"1:2", std::nullopt},
        {"1::2", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"1:-2:3", std::nullopt},
        {"1:+2:3", std::nullopt},
        {" 1:2:3", std::nullopt},
        {"1:2:3x", std::nullopt},
    };
    for (const auto& [text, identity] : identities) {
        auto read = parse_record_folder(fmt::format(
            R"({{"version":1,"folder":{{"path":"D:\\M","identity":"{}"}},"files":{{}}}})", text));
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->identity, identity) << text;
    }
}

// Of two records of a folder the one with the higher number is the later, whatever times they
// tell; records saved before they were numbered (number 0, with the time they were saved) rank
// below every numbered one, and among themselves by that time.
TEST(RecordRank, NumberedRecordsRankAboveUnnumberedOnesWhateverTheirTimes) {
    auto record = [](uint64_t order, uint64_t saved) {
        RecordFolder r;
        r.order = order;
        r.saved = saved;
        return r;
    };
    struct Case {
        const char* name;
        RecordFolder later;
        RecordFolder earlier;
    };
    const Case cases[] = {
        {"numbered over unnumbered saved later", record(1, 0), record(0, 1'900'000'000)},
        {"by number, whatever their times", record(3, 0), record(2, 1'900'000'000)},
        {"unnumbered by their times", record(0, 1'700'000'001), record(0, 1'700'000'000)},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(newer_record(c.later, c.earlier)) << c.name;
        EXPECT_FALSE(newer_record(c.earlier, c.later)) << c.name;
    }
    EXPECT_FALSE(newer_record(record(2, 5), record(2, 5))) << "a record is not newer than itself";
}

// A record tells when its files were listed and which files its listing saw and had not
// recorded; the listing's number, like its own, is no part of what it holds, the files it saw
// settling are. Files it tells in a form the agent does not write are taken as none told.
TEST(SnapshotFile, TellsWhenItWasListedAndWhatItSawSettling) {
    RecordFolder told;
    told.settings = folder("/media/a");
    told.order = 12;
    told.listed = 9;
    const std::vector<std::string> settling = {"a.mov", "sub/\"b\".mov"};
    told.settling = settling.size();
    const std::string bytes = serialize_snapshot(sample(), &told, settling);

    std::vector<std::string> read_back = {"left over"};
    auto snapshot = parse_snapshot(bytes, &read_back);
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->files, sample().files);
    EXPECT_EQ(read_back, settling);
    auto head = parse_record_folder(bytes);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->order, 12u);
    EXPECT_EQ(head->listed, 9u);
    EXPECT_EQ(head->settling, 2u);
    EXPECT_EQ(listed_at(*head), 9u);

    RecordFolder later = told;
    later.order = 30;
    later.listed = 25;
    EXPECT_EQ(record_content_hash(serialize_snapshot(sample(), &later, settling)),
              record_content_hash(bytes));
    EXPECT_NE(record_content_hash(serialize_snapshot(sample(), &told, {})),
              record_content_hash(bytes));

    // A record that does not tell when it was listed was listed at its own number; one that says
    // it was listed after it was saved was listed then.
    RecordFolder unlisted = told;
    unlisted.listed = 0;
    EXPECT_EQ(listed_at(*parse_record_folder(serialize_snapshot(sample(), &unlisted))), 12u);
    auto crafted = parse_record_folder(
        R"({"version":1,"folder":{"path":"/a"},"order":3,"listed":99,"files":{}})");
    ASSERT_TRUE(crafted);
    EXPECT_EQ(listed_at(*crafted), 3u);

    for (std::string_view odd :
         {R"("settlingFiles":["b.mov","a.mov"])", R"("settlingFiles":["a.mov","a.mov"])",
          R"("settlingFiles":["a.mov",7])", R"("settlingFiles":"a.mov")"}) {
        std::vector<std::string> none = {"left over"};
        auto read = parse_snapshot(fmt::format(R"({{"version":1,"files":{{}},{}}})", odd), &none);
        ASSERT_TRUE(read) << odd << ": " << read.error();
        EXPECT_TRUE(none.empty()) << odd;
    }
}

// Of two records, the one whose files were listed later tells of a later time, whichever was
// saved later; records listed at the same number rank by their own numbers.
TEST(RecordRank, TheRecordListedLaterTellsOfTheLaterTime) {
    auto record = [](uint64_t order, uint64_t listed) {
        RecordFolder r;
        r.order = order;
        r.listed = listed;
        return r;
    };
    EXPECT_TRUE(listed_later(record(5, 4), record(6, 2))) << "saved earlier, listed later";
    EXPECT_TRUE(listed_later(record(6, 4), record(5, 4)));
    EXPECT_TRUE(listed_later(record(7, 0), record(8, 6))) << "one that does not tell: its number";
    EXPECT_FALSE(listed_later(record(5, 4), record(5, 4)));
}

TEST(SnapshotFile, LenientForms) {
    auto arrays = parse_snapshot(
        R"( [7, {"a.mov":[1,2], "b.mov":[1,2,true,null,true,9], "c.mov":{"size":1,"mtime":2,"fp":null,"x":[1]}},
             [["p","q",3], {"from":"r","to":"s","at":4,"why":0}]] )");
    ASSERT_TRUE(arrays) << arrays.error();
    EXPECT_EQ(arrays->version, 7u);
    EXPECT_EQ(arrays->files.at("b.mov"), (Entry{1, 2, true, std::nullopt, true, 9}));
    EXPECT_FALSE(arrays->files.at("c.mov").fp);
    EXPECT_EQ(arrays->renames.size(), 2u);
    EXPECT_EQ(arrays->renames[1], (Rename{"r", "s", 4}));

    auto short_array = parse_snapshot("[1,{},[]]");
    ASSERT_TRUE(short_array);
    EXPECT_EQ(short_array->version, 1u);
    EXPECT_TRUE(short_array->files.empty());

    auto extra_keys = parse_snapshot(R"({"renames":[],"later":{"x":1},"files":{}})");
    ASSERT_TRUE(extra_keys);
    EXPECT_EQ(extra_keys->version, 0u);

    // A skipped value is skipped whole, a key twice inside it included.
    for (const char* skipped : {
             R"({"later":{"x":1,"x":2},"files":{}})",
             R"({"files":{"a":{"size":1,"mtime":2,"later":{"k":1,"k":[{"j":1,"j":2}]}}}})",
             R"({"renames":[{"from":"a","to":"b","at":3,"later":{"k":1,"k":2}}]})",
         }) {
        auto read = parse_snapshot(skipped);
        EXPECT_TRUE(read) << skipped << ": " << read.error();
    }
}

TEST(SnapshotFile, MalformedTextIsRefused) {
    std::string good = serialize_snapshot(sample());
    const std::string cases[] = {
        good.substr(0, good.size() / 2), // cut short
        "not json",
        "",
        good + "x",                                         // trailing text
        "\xEF\xBB\xBF" + good,                              // byte-order mark
        R"({"files":{"a":{"size":1}}})",                    // entry without mtime
        R"({"files":{"a":{"size":1,"mtime":2,"size":3}}})", // key twice in an entry
        R"({"version":1,"version":1})",                     // key twice at the top
        R"([1,{"a":{"size":1,"mtime":2,"size":3}}])",       // key twice in an entry
        R"({"renames":[{"from":"a","to":"b","at":3,"at":3}]})",
        R"({"files":{"a":{"size":-1,"mtime":2}}})",
        R"({"files":{"a":{"size":1.5,"mtime":2}}})",
        R"({"files":{"a":{"size":1,"mtime":2,"cloud":1}}})",
        R"({"files":{"a":[1,2,false,null,false,0,0]}})", // seven elements
        R"({"files":[]})",
        R"({"renames":[["a","b"]]})",
        R"({"renames":[{"from":"a","to":"b"}]})",
        R"([1,{},[],4])",
        R"("text")",
    };
    for (const std::string& text : cases) {
        EXPECT_FALSE(parse_snapshot(text)) << text;
    }
}

class SnapshotSave : public ::testing::Test {
protected:
    void SetUp() override {
        old_appdata_ = platform::environment_variable("APPDATA");
        platform::set_environment_variable("APPDATA", path_to_utf8(dir_.path()));
    }
    void TearDown() override { platform::set_environment_variable("APPDATA", old_appdata_); }
    test::TempDir dir_;
    std::optional<std::string> old_appdata_;
};

TEST_F(SnapshotSave, WritesUnderTheDataFolderAndReadsBack) {
    FolderConfig c = folder("D:\\Footage");
    fs::path file = snapshot_file_path(c);
    EXPECT_EQ(file, dir_.path() / "Zilk" / "watcher" / "snapshots" / snapshot_file_name(c));
    EXPECT_TRUE(read_snapshot(file).files.empty()); // missing file: empty

    save_snapshot(sample(), file, c.path);
    auto bytes = read_file(file);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, serialize_snapshot(sample()));
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    EXPECT_EQ(read_snapshot(file).files, sample().files);

    // A file cut short reads as empty and stays on disk until the next save.
    ASSERT_TRUE(write_file(file, bytes->substr(0, 30)));
    EXPECT_TRUE(read_snapshot(file).files.empty());
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(SnapshotSave, ARecordIsReadWholeOrToldMissingOrUnreadable) {
    FolderConfig c = folder("D:\\Footage");
    fs::path file = snapshot_file_path(c);
    auto missing = read_record(file);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().missing);

    RecordFolder told;
    told.settings = c;
    told.order = 5;
    ASSERT_TRUE(save_snapshot(sample(), file, c.path, &told));
    auto whole = read_record(file);
    ASSERT_TRUE(whole) << whole.error().text;
    EXPECT_EQ(whole->files, sample().files);
    auto folder = read_record_folder(file);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->order, 5u);

    ASSERT_TRUE(write_file(file, "{\"version\":1,\"files\":{\"a.mov\":{\"size\":1}}}"));
    auto cut = read_record(file);
    ASSERT_FALSE(cut);
    EXPECT_FALSE(cut.error().missing);
    EXPECT_NE(cut.error().text.find("mtime"), std::string::npos) << cut.error().text;
}

TEST_F(SnapshotSave, AFailedSaveIsLoggedAndLeavesTheOldFile) {
    // The folder that should hold the snapshots is a file: it cannot be created.
    fs::path blocked = dir_.path() / "blocked";
    ASSERT_TRUE(write_file(blocked, "x"));
    testing::internal::CaptureStderr();
    save_snapshot(sample(), blocked / "snapshots" / "0000000000000000.json", "D:\\Footage");
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("watcher: cannot save snapshot for D:\\Footage: "), std::string::npos)
        << logged;
    auto still = read_file(blocked);
    ASSERT_TRUE(still);
    EXPECT_EQ(*still, "x");
}

} // namespace
} // namespace zilk::watcher
