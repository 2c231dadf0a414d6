#include "setup/install_run.hpp"

#include "base/files.hpp"
#include "base/test_support.hpp"
#include "platform/environment.hpp"
#include "setup/setup_commands.hpp"

#include <gtest/gtest.h>

namespace zilk::setup {
namespace {

namespace fs = std::filesystem;

template <class T> std::string error_of(const Result<T>& result) {
    return result ? std::string() : result.error();
}

Config shipped() {
    return parse_setup_config(carried_description()).value();
}

TEST(SetupInstall, InstallerCommandLine) {
    auto config = shipped();
    Config bare = config;
    bare.apps.clear();
    using Ids = std::optional<std::vector<std::string>>;
    using Dir = std::optional<std::string>;
    struct Case {
        const Config* config;
        Ids components;
        Dir dir;
        std::string tail_after_log;
    };
    const Case cases[] = {
        {&config, std::nullopt, std::nullopt, ""},
        {&config, Ids(std::vector<std::string>{}), std::nullopt, " /COMPONENTS=\"\""},
        {&config, Ids({"aftereffects", "premiere", "premiere"}), std::nullopt,
         " /COMPONENTS=\"aftereffects,premiere,premiere\""},
        {&config, Ids({"premiere", "Premiere"}), std::nullopt, ""},
        {&bare, Ids({"premiere"}), std::nullopt, ""},
        {&bare, Ids(std::vector<std::string>{}), std::nullopt, " /COMPONENTS=\"\""},
        {&config, std::nullopt, Dir{""}, " /CUSTOMDIR=\"\""},
        {&config, Ids({"premiere"}), Dir{"D:\\My Plugins"},
         " /COMPONENTS=\"premiere\" /CUSTOMDIR=\"D:\\My Plugins\""},
        {&config, std::nullopt, Dir{"D:\\"}, " /CUSTOMDIR=\"D:\\\""},
        {&config, std::nullopt, Dir{"D:\\a\"b"}, ""},
    };
    for (const auto& c : cases) {
        auto command = installer_command(*c.config, "C:\\T\\setup.log", c.components, c.dir);
        EXPECT_EQ(command.args, (std::vector<std::string>{"/VERYSILENT", "/SUPPRESSMSGBOXES",
                                                          "/NORESTART", "/SP-"}));
        EXPECT_EQ(command.tail, "/LOG=\"C:\\T\\setup.log\"" + c.tail_after_log);
    }
}

TEST(SetupInstall, LogLinesWhateverHowTheyArriveInReads) {
    const std::string stamp = "2026-12-13 21:00:00.000   ";
    const std::string log = stamp + "ZILK step: close\r\n" + stamp + "ZILK step: files\r\n" +
                            stamp + "ZILK warning: \r\n" + stamp + "ZILK step:agent\n" +
                            "ZILK warning:  two  ZILK warning: three\n" + stamp +
                            "ZILK step:  finish  \r\r\n" + stamp + "ZILK step: unfinished";
    // Every split of the log into two reads gives the same lines, each handled once.
    for (size_t cut = 0; cut <= log.size(); ++cut) {
        LogFollower follower;
        std::vector<std::string> steps;
        auto sink = [&](const std::string& step) { steps.push_back(step); };
        follower.feed(log.substr(0, cut), sink);
        follower.feed(log.substr(cut), sink);
        EXPECT_EQ(steps, (std::vector<std::string>{"close", "files", "finish"})) << cut;
        EXPECT_EQ(follower.warnings(), (std::vector<std::string>{"", "two"})) << cut;
    }
}

TEST(SetupInstall, ExitCodes) {
    auto no_hosts = [] { return false; };
    EXPECT_EQ(install_answer(0, {"w"}, [] { return true; }).value_or(nullptr),
              (Json{{"warnings", {"w"}}, {"hostsOpen", true}}));
    const std::pair<std::uint32_t, const char*> failures[] = {
        {2, "The installation was cancelled before anything changed."},
        {5, "The installation was cancelled before anything changed."},
        {1, "The installation stopped with error 1."},
        {0xFFFFFFFF, "The installation stopped with error -1."},
        {0xC0000005, "The installation stopped with error -1073741819."},
    };
    for (const auto& [code, text] : failures) {
        EXPECT_EQ(error_of(install_answer(code, {}, no_hosts)), text) << code;
    }
}

TEST(SetupInstall, HostsRunningInAnyLetterCase) {
    auto config = shipped();
    EXPECT_TRUE(hosts_running(config, {"explorer.exe", "ADOBE PREMIERE PRO.EXE"}));
    EXPECT_FALSE(hosts_running(config, {"Adobe Premiere Pro (Beta).exe", "AfterFX"}));
    config.hosts.clear();
    EXPECT_FALSE(hosts_running(config, {"AfterFX.exe"}));
}

TEST(SetupCommands, SiteAddressOnlyWhenTheHostEnds) {
    const std::pair<const char*, bool> cases[] = {
        {"https://zilk.app", true},
        {"https://zilk.app/help", true},
        {"https://zilk.app?x=1", true},
        {"https://zilk.app#top", true},
        {"https://zilk.app.evil.net/", false},
        {"https://zilk.app@evil.net", false},
        {"https://zilk.apple/", false},
        {"http://zilk.app/", false},
        {"file:///C:/Windows", false},
    };
    for (const auto& [url, accepted] : cases) {
        EXPECT_EQ(is_site_address(url), accepted) << url;
    }
    EXPECT_EQ(clamp_setup_height(300), 380);
    EXPECT_EQ(clamp_setup_height(900), 720);
    EXPECT_EQ(clamp_setup_height(512.5), 512.5);
}

// The install with the test installer of this build in place of the product's.
class SetupInstallRun : public ::testing::Test {
protected:
    void SetUp() override {
        platform::set_environment_variable("ZILK_TEST_INSTALLER_RECORD",
                                           path_to_utf8(dir_.path() / "record.json"));
    }
    void TearDown() override {
        platform::set_environment_variable("ZILK_TEST_INSTALLER_RECORD", std::nullopt);
        platform::set_environment_variable("ZILK_TEST_INSTALLER_EXIT", std::nullopt);
    }

    Result<Json> install(std::optional<std::vector<std::string>> components,
                         std::optional<std::string> dir) {
        InstallContext context{config_,
                               temp_,
                               77,
                               clock_,
                               [this](const std::string& step) { steps_.push_back(step); },
                               [] { return false; }};
        return run_install(context, components, dir);
    }
    std::optional<Json> record() {
        auto text = read_file(dir_.path() / "record.json");
        return text ? parse_json(*text).value() : std::optional<Json>();
    }

    test::TempDir dir_;
    SteadyClock clock_;
    Config config_ = shipped();
    std::string installer_ = read_file(path_from_utf8(ZILK_TEST_INSTALLER_EXE)).value();
    SetupTemp temp_{dir_.path() / "ZILK-Setup-77", installer_, clock_};
    std::vector<std::string> steps_;
};

TEST_F(SetupInstallRun, StepsWarningsAndTheCommandLine) {
    fs::path custom = dir_.path() / "My Plugins";
    auto answer =
        install(std::vector<std::string>{"premiere"}, "  \"" + path_to_utf8(custom) + "\"");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (Json{{"warnings",
                              {"", "Premiere Pro 25.6 was not found: the UXP plugin is kept "
                                   "for later."}},
                             {"hostsOpen", false}}));
    EXPECT_EQ(steps_, (std::vector<std::string>{"close", "files", "agent", "plugin", "finish"}));
    auto args = record().value()["args"];
    EXPECT_EQ(args, (Json{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-",
                          "/LOG=" + path_to_utf8(temp_.folder() / "setup.log"),
                          "/COMPONENTS=premiere", "/CUSTOMDIR=" + path_to_utf8(custom)}));
    // The folder was made and the probe cleaned away; the log stays for "Show log".
    EXPECT_TRUE(fs::is_directory(custom));
    EXPECT_TRUE(fs::is_empty(custom));
    EXPECT_TRUE(fs::exists(temp_.folder() / "setup.log"));
}

TEST_F(SetupInstallRun, ExitCodesOfTheInstaller) {
    platform::set_environment_variable("ZILK_TEST_INSTALLER_EXIT", "5");
    EXPECT_EQ(error_of(install(std::nullopt, std::nullopt)),
              "The installation was cancelled before anything changed.");
    platform::set_environment_variable("ZILK_TEST_INSTALLER_EXIT", "1");
    EXPECT_EQ(error_of(install(std::nullopt, std::nullopt)),
              "The installation stopped with error 1.");
    // Each run gets the steps of its own log only.
    EXPECT_EQ(steps_.size(), 10u);
#ifdef _WIN32
    // Windows hands on all 32 bits of the code.
    platform::set_environment_variable("ZILK_TEST_INSTALLER_EXIT", "0xFFFFFFFF");
    EXPECT_EQ(error_of(install(std::nullopt, std::nullopt)),
              "The installation stopped with error -1.");
#endif
}

TEST_F(SetupInstallRun, AFolderThatCannotBeWrittenStartsNothing) {
    ASSERT_TRUE(write_file(dir_.path() / "a file", "x"));
    auto answer = install(std::nullopt, path_to_utf8(dir_.path() / "a file" / "Plugins"));
    EXPECT_EQ(error_of(answer), admin_rights_text);
    EXPECT_FALSE(record());
    EXPECT_FALSE(fs::exists(temp_.folder()));
}

} // namespace
} // namespace zilk::setup
