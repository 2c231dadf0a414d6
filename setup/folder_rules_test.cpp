#include "setup/folder_rules.hpp"

#include "base/files.hpp"

#include <gtest/gtest.h>
#include <map>
#include <set>

namespace zilk::setup {
namespace {

namespace fs = std::filesystem;

template <class T> std::string error_of(const Result<T>& result) {
    return result ? std::string() : result.error();
}

TEST(SetupFolderRules, CustomFolderNormalised) {
    const std::pair<const char*, const char*> cases[] = {
        {"  \"D:\\Plugins\\\"  ", "D:\\Plugins"},
        {"D:\\Plugins\\\\", "D:\\Plugins"},
        {"D:\\", "D:\\"}, // a drive root keeps its backslash
        {"\"D:\\\\\"", "D:\\"},
        {"D:", "D:"},
        {"   ", ""},
        {"\"\"", ""},
        {"relative\\dir\\", "relative\\dir"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(normalize_custom_dir(in), out) << in;
    }
}

// Folders and files of a pretend Windows disk, with the product versions of some files.
struct FakeDisk {
    std::set<std::string> folders;
    std::map<std::string, std::optional<std::array<std::uint16_t, 4>>> files;

    FolderProbe probe() {
        return FolderProbe{[this](const fs::path& p) { return folders.contains(p.string()); },
                           [this](const fs::path& p) { return files.contains(p.string()); },
                           [this](const fs::path& p) {
                               auto f = files.find(p.string());
                               return f == files.end() ? std::nullopt : f->second;
                           }};
    }
};

TEST(SetupFolderRules, FolderCheck) {
    auto config = parse_setup_config(carried_description()).value();
    FakeDisk disk;
    disk.folders = {"C:\\Adobe\\AE",  "C:\\Adobe\\AE\\Support Files",
                    "C:\\Adobe\\PR",  "C:\\Adobe\\Old",
                    "D:\\",           "D:\\Plugins",
                    "\\\\srv\\share", "\\"}; // the current drive's root, as the system reads "\"
    disk.files["C:\\Adobe\\AE\\Support Files\\AfterFX.exe"] =
        std::array<std::uint16_t, 4>{25, 0, 0, 63};
    disk.files["C:\\Adobe\\PR\\Adobe Premiere Pro.exe"] =
        std::array<std::uint16_t, 4>{23, 0, 1, 12};
    disk.files["C:\\Adobe\\Old\\Adobe Premiere Pro (Beta).exe"] = std::nullopt;

    auto check = [&](const char* path) {
        return check_folder(path, config, PathStyle::windows, disk.probe());
    };
    Json after_effects{{"app", "aftereffects"},
                       {"name", "After Effects"},
                       {"version", "25.0"},
                       {"supported", true}};
    EXPECT_EQ(check("C:\\Adobe\\AE").value_or(nullptr), after_effects);
    EXPECT_EQ(check("\"C:\\Adobe\\AE\\Support Files\" ").value_or(nullptr), after_effects);
    EXPECT_EQ(check("C:\\Adobe\\PR").value_or(nullptr), (Json{{"app", "premiere"},
                                                              {"name", "Premiere Pro"},
                                                              {"version", "23.0.1"},
                                                              {"supported", true}}));
    EXPECT_EQ(
        check("C:\\Adobe\\Old").value_or(nullptr),
        (Json{
            {"app", "premiere"}, {"name", "Premiere Pro"}, {"version", ""}, {"supported", false}}));
    EXPECT_EQ(check("D:\\Plugins").value_or(nullptr),
              (Json{{"app", nullptr}, {"path", "D:\\Plugins"}, {"new", false}}));
    EXPECT_EQ(check("D:\\Plugins\\ZILK").value_or(nullptr),
              (Json{{"app", nullptr}, {"path", "D:\\Plugins\\ZILK"}, {"new", true}}));
    EXPECT_EQ(check("D:\\New").value_or(nullptr),
              (Json{{"app", nullptr}, {"path", "D:\\New"}, {"new", true}}));
    EXPECT_EQ(check("\\\\srv\\share\\ZILK").value_or(nullptr),
              (Json{{"app", nullptr}, {"path", "\\\\srv\\share\\ZILK"}, {"new", true}}));
    EXPECT_EQ(error_of(check("D:\\Missing\\ZILK")), "There's no folder there.");
    // A share without its server and name is no whole path either: "\\server" would count as
    // a new folder in "\", the current drive's root.
    for (const char* partial :
         {"D:Plugins", "\\Plugins", "Plugins", "", "\\\\server", "\\\\\\Plugins"}) {
        EXPECT_EQ(error_of(check(partial)),
                  "Type a whole path, like D:\\Plugins, or choose one with Browse.")
            << partial;
    }
}

#ifdef _WIN32
TEST(SetupFolderRules, AHostFolderOnDiskWithItsProductVersion) {
    // The setup program's own version block stands in for a host's.
    fs::path exe = path_from_utf8(ZILK_SETUP_EXE);
    Config config;
    config.apps.push_back({"setup", "Setup", {"S"}, "1.4.6", {"bin\\" + exe.filename().string()}});
    auto answer = check_folder(path_to_utf8(fs::absolute(exe).parent_path()), config,
                               PathStyle::windows, system_folder_probe());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(
        *answer,
        (Json{{"app", "setup"}, {"name", "Setup"}, {"version", "1.4.6"}, {"supported", true}}));
}
#endif

} // namespace
} // namespace zilk::setup
