#include "agent/watcher/path_context.hpp"

#include "agent/watcher/snapshot.hpp"
#include "agent/watcher/test_tree.hpp"

#include <gtest/gtest.h>
#include <map>
#include <set>

namespace zilk::watcher {
namespace {

namespace fs = std::filesystem;

// A Windows machine's folders, by their lower-cased paths with "\".
FolderProbe folders(std::set<std::string> existing) {
    return [existing = std::move(existing)](std::string_view path) {
        std::string key;
        for (char c : path) {
            key.push_back(c == '/' ? '\\' : static_cast<char>(std::tolower(c)));
        }
        return existing.contains(key);
    };
}

TEST(FolderLocation, TriesSavedProjectMappingsAndSyncRootsInTurn) {
    PathContext context;
    context.mappings = {{"d:/media", "E:\\Footage"},
                        {"/Volumes/Media", "D:\\Media"},
                        {"/Volumes/Media/Footage/x", "F:\\"},
                        {"\\\\", "G:\\"}};
    context.sync_roots = {"C:\\Users\\u\\Dropbox"};
    struct Case {
        std::string saved;
        std::optional<std::string> relative;
        std::set<std::string> existing;
        LocatedFolder expected;
    };
    const std::optional<std::string> project = "D:\\Jobs\\A\\Project";
    const std::vector<Case> cases = {
        {"D:\\Media\\Shoot1", std::nullopt, {"d:\\media\\shoot1"}, {"D:\\Media\\Shoot1", "saved"}},
        {"D:\\Media\\Shoot1",
         std::nullopt,
         {"e:\\footage\\shoot1"},
         {"E:\\Footage\\Shoot1", "mapping"}},
        {"/Volumes/Media/Footage",
         std::nullopt,
         {"d:\\media\\footage"},
         {"D:\\Media\\Footage", "mapping"}},
        // A mapping longer than the path never applies.
        {"/Volumes/Media", std::nullopt, {"f:"}, {"/Volumes/Media", "none"}},
        {"/Volumes/Dropbox/Footage",
         std::nullopt,
         {"c:\\users\\u\\dropbox\\footage"},
         {"C:\\Users\\u\\Dropbox\\Footage", "sync"}},
        // The last equal component counts, and an earlier one is not tried.
        {"D:\\Dropbox\\Jobs\\A\\DROPBOX\\Footage",
         std::nullopt,
         {"c:\\users\\u\\dropbox\\footage", "c:\\users\\u\\dropbox\\jobs\\a\\dropbox\\footage"},
         {"C:\\Users\\u\\Dropbox\\Footage", "sync"}},
        {"D:\\Dropbox\\Jobs\\A\\Dropbox\\Footage",
         std::nullopt,
         {"c:\\users\\u\\dropbox\\jobs\\a\\dropbox\\footage"},
         {"D:\\Dropbox\\Jobs\\A\\Dropbox\\Footage", "none"}},
        {"X:\\Dropbox (Old)\\Footage",
         std::nullopt,
         {"c:\\users\\u\\dropbox\\footage"},
         {"X:\\Dropbox (Old)\\Footage", "none"}},
        {"Z:\\Gone", "..\\Footage", {"d:\\jobs\\a\\footage"}, {"D:\\Jobs\\A\\Footage", "project"}},
        {"Z:\\Gone", "..\\..\\..\\..\\..\\F", {"d:\\f"}, {"D:\\F", "project"}},
        {"Z:\\Gone", "", {"d:\\jobs\\a\\project"}, {"D:\\Jobs\\A\\Project", "project"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(locate_folder(c.saved, c.relative, project, context, PathStyle::windows,
                                folders(c.existing)),
                  c.expected)
            << c.saved;
    }
    // Without a project folder the relative path is not tried.
    EXPECT_EQ(locate_folder("Z:\\Gone", "..\\Footage", std::nullopt, context, PathStyle::windows,
                            folders({"d:\\jobs\\a\\footage"}))
                  .resolved_by,
              "none");
}

// However a folder is spelt, it is located under one spelling, so that its snapshot file keeps
// one name whichever spelling a project registers first.
TEST(FolderLocation, EverySpellingOfAFolderHasOneSnapshotName) {
    struct Spelling {
        std::string saved;
        std::string located;
    };
    struct Case {
        PathStyle style;
        std::vector<Spelling> spellings;
    };
    const Case cases[] = {
        {PathStyle::windows,
         {{"D:\\Media\\Shoot", "D:\\Media\\Shoot"},
          {"D:/Media/Shoot", "D:\\Media\\Shoot"},
          {"D:\\Media\\Shoot\\", "D:\\Media\\Shoot"},
          {"D:/Media//Shoot//", "D:\\Media\\Shoot"},
          {"D:\\Media\\\\Shoot", "D:\\Media\\Shoot"},
          {"D:\\Media\\.\\Shoot\\.", "D:\\Media\\Shoot"},
          {"D:\\Media\\Old\\..\\Shoot", "D:\\Media\\Shoot"},
          {"d:\\media\\SHOOT", "d:\\media\\SHOOT"}}},
        {PathStyle::windows,
         {{"\\\\nas\\footage\\Shoot", "\\\\nas\\footage\\Shoot"},
          {"//nas/footage/Shoot/", "\\\\nas\\footage\\Shoot"},
          {"\\\\nas\\footage\\..\\Shoot", "\\\\nas\\footage\\Shoot"},
          {"\\\\NAS\\Footage\\.\\shoot\\\\", "\\\\NAS\\Footage\\shoot"}}},
        {PathStyle::windows,
         {{"E:\\", "E:\\"}, {"E:/", "E:\\"}, {"E:\\\\", "E:\\"}, {"E:\\.\\", "E:\\"}}},
        {PathStyle::posix,
         {{"/Volumes/Media/Shoot", "/Volumes/Media/Shoot"},
          {"/Volumes/Media/Shoot/", "/Volumes/Media/Shoot"},
          {"/Volumes//Media/./Shoot/.", "/Volumes/Media/Shoot"}}},
    };
    const FolderProbe any_folder = [](std::string_view) { return true; };
    auto snapshot_name = [](const std::string& path) {
        FolderConfig config;
        config.path = path;
        return snapshot_file_name(config);
    };
    for (const Case& c : cases) {
        const std::string first = snapshot_name(c.spellings.front().located);
        for (const Spelling& s : c.spellings) {
            LocatedFolder located =
                locate_folder(s.saved, std::nullopt, std::nullopt, {}, c.style, any_folder);
            EXPECT_EQ(located.path, s.located) << s.saved;
            EXPECT_EQ(located.resolved_by, "saved") << s.saved;
            EXPECT_EQ(snapshot_name(located.path), first) << s.saved;
        }
    }
    // A mapping's spelling is the folder's too.
    PathContext context;
    context.mappings = {{"/Volumes/Media", "D:/Media//"}};
    LocatedFolder mapped = locate_folder("/Volumes/Media/Shoot", std::nullopt, std::nullopt,
                                         context, PathStyle::windows, any_folder);
    EXPECT_EQ(mapped.path, "D:\\Media\\Shoot");
    EXPECT_EQ(mapped.resolved_by, "mapping");
}

// A root that ends in a separator has the same name and is the same root as without it; a
// root that is not a full path is never asked about.
TEST(PathContextLoad, SyncRootsAreNormalisedBeforeTheyAreComparedOrUsed) {
    std::map<std::string, std::string> env = {{"OneDrive", "C:\\Users\\u\\OneDrive\\"},
                                              {"OneDriveConsumer", "C:/Users/u/OneDrive"},
                                              {"OneDriveCommercial", "E:\\\\"}};
    std::vector<std::string> asked;
    FolderProbe probe = [&](std::string_view path) {
        asked.emplace_back(path);
        return folders({"c:\\users\\u\\onedrive", "c:\\users\\u\\onedrive\\footage", "e:\\"})(path);
    };
    PathContext context = load_path_context(
        [&](std::string_view name) -> std::optional<std::string> {
            auto found = env.find(std::string(name));
            return found == env.end() ? std::nullopt : std::optional(found->second);
        },
        Json::object(), PathStyle::windows, probe);
    EXPECT_EQ(context.sync_roots, (std::vector<std::string>{"C:\\Users\\u\\OneDrive", "E:\\"}));
    EXPECT_EQ(locate_folder("/Users/x/OneDrive/Footage", std::nullopt, std::nullopt, context,
                            PathStyle::windows, probe),
              (LocatedFolder{"C:\\Users\\u\\OneDrive\\Footage", "sync"}));

    // Paths that are not full stay as saved and are never asked about: those without their
    // root would be taken from the working folder, and a share without its server and name is
    // no folder.
    asked.clear();
    context.mappings = {{"/Volumes/Media", "Media"}};
    for (const char* saved :
         {"/Volumes/Media/Shoot", "Shoot", "D:Shoot", "\\\\\\Shoot", "\\\\Shoot"}) {
        EXPECT_EQ(locate_folder(saved, "Shoot", "Jobs", context, PathStyle::windows, probe),
                  (LocatedFolder{saved, "none"}));
    }
    EXPECT_EQ(asked, std::vector<std::string>{}) << asked.front();
}

TEST(PathContextLoad, ReadsAccountFilesVariablesAndMappings) {
    zilk::test::TempDir dir;
    fs::path roaming = dir.path() / "Roaming";
    fs::path local = dir.path() / "Local";
    fs::path box = dir.path() / "Dropbox";
    fs::path drive = dir.path() / "OneDrive";
    fs::create_directories(box);
    fs::create_directories(drive);
    Json info = {{"personal", {{"path", path_to_utf8(box)}}},
                 {"business", {{"root_path", path_to_utf8(dir.path() / "missing")}}}};
    test::put_file(roaming / "Dropbox" / "info.json", info.dump());
    test::put_file(local / "Dropbox" / "info.json", info.dump());
    std::map<std::string, std::string> env = {{"APPDATA", path_to_utf8(roaming)},
                                              {"LOCALAPPDATA", path_to_utf8(local)},
                                              {"OneDrive", path_to_utf8(drive)},
                                              {"OneDriveConsumer", path_to_utf8(drive) + "/"}};
    Json section = {{"pathMappings", Json::array({{{"from", " /a "}, {"to", "D:\\"}},
                                                  {{"from", "/b"}, {"to", "   "}},
                                                  {{"from", "/c"}},
                                                  7})}};
    PathContext context = load_path_context(
        [&](std::string_view name) -> std::optional<std::string> {
            auto found = env.find(std::string(name));
            return found == env.end() ? std::nullopt : std::optional(found->second);
        },
        section, native_path_style(), existing_folder_probe());
    EXPECT_EQ(context.sync_roots,
              (std::vector<std::string>{path_to_utf8(box), path_to_utf8(drive)}));
    EXPECT_EQ(context.mappings, (std::vector<PathMapping>{{" /a ", "D:\\"}}));
    EXPECT_EQ(machine_message(context)["mappings"],
              Json::parse(R"([{"from":" /a ","to":"D:\\"}])"));

    PathContext empty;
    EXPECT_EQ(path_context_line(empty), "watcher: sync folders [], 0 path mapping(s)");
    empty.sync_roots = {"C:\\Users\\u\\Dropbox", "D:\\\"q\""};
    EXPECT_EQ(path_context_line(empty),
              "watcher: sync folders [\"C:\\\\Users\\\\u\\\\Dropbox\", \"D:\\\\\\\"q\\\"\"], 0 "
              "path mapping(s)");
    // A folder's name from an account file or a variable stays on the line.
    empty.sync_roots = {"D:\\a\n1700000000000 bridge: forged\r\x1b"};
    EXPECT_EQ(path_context_line(empty),
              R"(watcher: sync folders ["D:\\a\n1700000000000 bridge: forged\r\u001B"], 0 )"
              "path mapping(s)");
    EXPECT_EQ(
        machine_message(PathContext{}),
        Json({{"type", "machine"}, {"syncRoots", Json::array()}, {"mappings", Json::array()}}));
}

} // namespace
} // namespace zilk::watcher
