#include "setup/installed.hpp"

#include "base/files.hpp"
#include "base/version.hpp"
#include "platform/child_process.hpp"
#include "platform/desktop.hpp"
#include "platform/test_data_folder.hpp"

#include <gtest/gtest.h>
#include <map>

namespace zilk::setup {
namespace {

TEST(SetupVersions, OrderPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"23", "23.0", -1},
        {"23.0", "23.0.1", -1},
        {"25.1", "24.6", 1},
        {"+23.0", "23.0", 0},
        {"x.1", "0.1", 0},
        {"23..1", "23.0.1", 0},
        {"99999999999999999999", "0", 0},
        {"22.6", "23.0", -1},
        {"26.0", "25.1", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(parse_version("18446744073709551615.1"),
              (std::vector<std::uint64_t>{18446744073709551615ULL, 1}));
}

// A registry of (root, key) -> values, and sub-key lists in the registry's order.
struct FakeRegistry {
    std::map<std::pair<bool, std::string>, std::map<std::string, std::string>> values;
    std::map<std::string, std::vector<std::string>> subkeys;

    RegistryView view() {
        return RegistryView{
            [this](bool machine, std::string_view key,
                   std::string_view name) -> std::optional<std::string> {
                auto k = values.find({machine, std::string(key)});
                if (k == values.end()) {
                    return std::nullopt;
                }
                auto v = k->second.find(std::string(name));
                return v == k->second.end() ? std::nullopt : std::optional(v->second);
            },
            [this](std::string_view key) -> std::optional<std::vector<std::string>> {
                auto k = subkeys.find(std::string(key));
                return k == subkeys.end() ? std::nullopt : std::optional(k->second);
            }};
    }
    void add_app(int root, const std::string& name, const std::string& display,
                 const std::string& version) {
        std::string key = root == 0 ? "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
                                    : "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion"
                                      "\\Uninstall";
        subkeys[key].push_back(name);
        values[{true, key + "\\" + name}] = {{"DisplayName", display}, {"DisplayVersion", version}};
    }
};

const std::string product_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                "{A7E2D915-6B3F-4C08-9D71-E5F0B2C8A634}_is1";

Config shipped() {
    return parse_setup_config(carried_description()).value();
}

TEST(SetupInfo, NothingInstalled) {
    FakeRegistry registry;
    Json info = setup_info(registry.view(), shipped(), carried_description(), {});
    EXPECT_EQ(info["installed"], nullptr);
    EXPECT_EQ(info["selected"], nullptr);
    EXPECT_EQ(info["customDir"], nullptr);
    EXPECT_EQ(info["found"], (Json{{"premiere", Json::array()}, {"aftereffects", Json::array()}}));
    EXPECT_EQ(info["start"], false);
    // The description's own keys reach the page.
    EXPECT_EQ(info["version"], product_version);
    EXPECT_EQ(info["steps"].size(), 5u);
}

TEST(SetupInfo, HostCopiesNewestFirstOnceEachWithTheirLabels) {
    FakeRegistry registry;
    registry.add_app(0, "PPRO_24_6", "Adobe Premiere Pro 2024", "24.6");
    registry.add_app(0, "AEFT_22", "Adobe After Effects 2022", "22.6");
    registry.add_app(0, "PPROBETA_26", "Adobe Premiere Pro (Beta)", "26.0");
    registry.add_app(0, "lower_case", "Adobe Premiere Pro 2030", "30.0");
    registry.add_app(0, "PPRO", "Adobe Premiere Pro 2031", "31.0");      // no "_"
    registry.add_app(0, "PPRO_X", "Premiere Pro 2032", "32.0");          // not "Adobe "
    registry.add_app(0, "PPROX_25", "Adobe Premiere Pro 2025X", "25.9"); // other prefix
    registry.add_app(1, "PPRO_25_1", "Adobe Premiere Pro 2025", "25.1");
    registry.add_app(1, "PPRO_24_6", "Adobe Premiere Pro old", "1.0"); // same name: first key's
    registry.add_app(1, "AEFT_N", "Adobe After Effects", "25.0");
    Json info = setup_info(registry.view(), shipped(), carried_description(), {});
    EXPECT_EQ(info["found"]["premiere"],
              (Json{{{"label", "(Beta)"}, {"version", "26.0"}, {"supported", true}},
                    {{"label", "2025"}, {"version", "25.1"}, {"supported", true}},
                    {{"label", "2024"}, {"version", "24.6"}, {"supported", true}}}));
    EXPECT_EQ(info["found"]["aftereffects"],
              (Json{{{"label", "Adobe After Effects"}, {"version", "25.0"}, {"supported", true}},
                    {{"label", "2022"}, {"version", "22.6"}, {"supported", false}}}));
}

TEST(SetupInfo, EarlierInstallTheCurrentUsersFirst) {
    FakeRegistry registry;
    registry.values[{false, product_key}] = {
        {"DisplayVersion", "1.4.5"},
        {"Inno Setup: Selected Components", "premiere, aftereffects,"},
    };
    registry.values[{true, product_key}] = {{"DisplayVersion", "1.0.0"},
                                            {"Inno Setup CodeFile: CustomDir", "D:\\Plugins"}};
    Json info =
        setup_info(registry.view(), shipped(), carried_description(), {"--UPDATE", "--update"});
    EXPECT_EQ(info["installed"], "1.4.5");
    EXPECT_EQ(info["selected"], (Json{"premiere", "aftereffects"}));
    EXPECT_EQ(info["customDir"], "D:\\Plugins");
    EXPECT_EQ(info["start"], true);
    EXPECT_EQ(setup_info(registry.view(), shipped(), carried_description(), {"--UPDATE"})["start"],
              false);
}

// Seeds one string value the way this build's registry is seeded from outside: the stand-in's
// file, or reg.exe under Windows.
class SeededRegistry {
public:
    void add(bool machine, const std::string& key, const std::string& name,
             const std::string& value) {
#ifdef _WIN32
        std::string full = (machine ? "HKLM\\" : "HKCU\\") + key;
        run({"add", full, "/v", name, "/t", "REG_SZ", "/d", value, "/f"});
        keys_.push_back(full);
#else
        doc_[(machine ? "HKEY_LOCAL_MACHINE\\" : "") + key][name] = value;
        ASSERT_TRUE(create_folders(scope_.data_folder()));
        ASSERT_TRUE(write_file(scope_.data_folder() / "registry.json", doc_.dump()));
#endif
    }
    ~SeededRegistry() {
#ifdef _WIN32
        for (const auto& key : keys_) {
            run({"delete", key, "/f"});
        }
#endif
    }

private:
#ifdef _WIN32
    static void run(const std::vector<std::string>& args) {
        auto child = platform::ChildProcess::start("C:\\windows\\system32\\reg.exe", args);
        ASSERT_TRUE(child) << child.error();
        ASSERT_TRUE(child->wait());
    }
    std::vector<std::string> keys_;
#else
    test::DataFolderScope scope_;
    Json doc_ = Json::object();
#endif
};

TEST(SetupInfo, ReadsThisMachinesRegistry) {
    // Names of this process's own, so that runs side by side do not meet.
    const std::string tag = std::to_string(platform::current_process_id());
    Config config = shipped();
    config.app_id = "{ZILK-TEST-" + tag + "}";
    config.apps[0].keys = {"ZTPPRO" + tag};
    const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    const std::string product =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + config.app_id + "_is1";
    SeededRegistry registry;
    registry.add(true, uninstall + "ZTPPRO" + tag + "_25", "DisplayName",
                 "Adobe Premiere Pro 2025");
    registry.add(true, uninstall + "ZTPPRO" + tag + "_25", "DisplayVersion", "25.1");
    registry.add(true, product, "DisplayVersion", "1.0.0");
    registry.add(false, product, "DisplayVersion", "1.4.6");
    registry.add(false, product, "Inno Setup: Selected Components", "premiere");
    registry.add(false, product, "Inno Setup CodeFile: CustomDir", std::string(260, 'x'));
    Json info = setup_info(system_registry(), config, carried_description(), {});
    EXPECT_EQ(info["installed"], "1.4.6");
    EXPECT_EQ(info["selected"], Json{"premiere"});
    EXPECT_EQ(info["customDir"], nullptr); // longer than 259 characters
    EXPECT_EQ(info["found"]["premiere"],
              (Json{{{"label", "2025"}, {"version", "25.1"}, {"supported", true}}}));
}

} // namespace
} // namespace zilk::setup
