#include "setup/setup_commands.hpp"

#include "base/files.hpp"
#include "base/test_support.hpp"
#include "platform/environment.hpp"
#include "shell/invoke_for_tests.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace zilk::setup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view product_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                         "{A7E2D915-6B3F-4C08-9D71-E5F0B2C8A634}_is1";

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::string& value)
        : name_(std::move(name)), saved_(platform::environment_variable(name_)) {
        platform::set_environment_variable(name_, value);
    }
    ~ScopedVariable() {
        platform::set_environment_variable(name_, saved_ ? std::optional<std::string_view>(*saved_)
                                                         : std::nullopt);
    }

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// The commands over a product description whose `launch` is given, a registry whose only
// value is the current user's InstallLocation (when given), and a temporary folder.
struct Commands {
    test::TempDir dir;
    SteadyClock clock;
    SetupTemp temp{dir.path() / "ZILK-Setup-7", {}, clock};
    shell::App app{shell::ShellConfig{}};
    std::shared_ptr<SetupState> state;
    shell::CommandTable table;

    Commands(std::optional<std::string> launch, std::optional<std::string> install_location) {
        auto config = parse_setup_config(carried_description()).value();
        config.launch = std::move(launch);
        RegistryView registry{
            [install_location](bool machine, std::string_view key,
                               std::string_view name) -> std::optional<std::string> {
                if (!machine && key == product_key && name == "InstallLocation") {
                    return install_location;
                }
                return std::nullopt;
            },
            [](std::string_view) { return std::optional<std::vector<std::string>>(); }};
        state = std::make_shared<SetupState>(SetupState{
            std::move(config), "", {}, temp, 7, clock, std::move(registry), false, std::nullopt});
        table = setup_commands(state);
    }

    test::Outcome invoke(const std::string& command, Json args = Json::object()) {
        return test::invoke(table, app.handle(), command, std::move(args));
    }
};

// Waits for a program started without waiting to have written its record.
std::optional<Json> wait_for_record(const fs::path& file) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        if (auto text = read_file(file)) {
            if (auto doc = parse_json(*text)) {
                return *doc;
            }
        }
    }
    return std::nullopt;
}

TEST(SetupLaunch, TheProgramPathIsTheInstallFolderJoinedWithItsFileName) {
    struct Case {
        const char* location;
        PathStyle style;
        const char* path;
        const char* folder;
    };
    const Case cases[] = {
        {"C:\\Users\\u\\Programs\\ZILK", PathStyle::windows,
         "C:\\Users\\u\\Programs\\ZILK\\zilk.exe", "C:\\Users\\u\\Programs\\ZILK"},
        {"C:\\Programs\\ZILK\\\\", PathStyle::windows, "C:\\Programs\\ZILK\\zilk.exe",
         "C:\\Programs\\ZILK"},
        {"D:\\", PathStyle::windows, "D:\\zilk.exe", "D:\\"},
        {"/opt/zilk//", PathStyle::posix, "/opt/zilk/zilk.exe", "/opt/zilk"},
    };
    for (const auto& c : cases) {
        auto program = launch_program(c.location, "zilk.exe", c.style);
        EXPECT_EQ(program.path, c.path) << c.location;
        EXPECT_EQ(program.folder, c.folder) << c.location;
    }
}

TEST(SetupLaunch, AnswersWhyNothingWasOpened) {
    test::TempDir installed;
    const std::string folder = path_to_utf8(installed.path());
    struct Case {
        std::optional<std::string> launch;
        std::optional<std::string> location;
        const char* error;
    };
    const Case cases[] = {
        {std::nullopt, folder, "Nothing to open."},
        {"bin\\zilk.exe", folder, "Nothing to open."}, // a file in a subfolder
        {"bin/zilk.exe", folder, "Nothing to open."},
        {"C:zilk.exe", folder, "Nothing to open."},
        {"zilk.exe", std::nullopt, "Couldn't find where it was installed."},
    };
    for (const auto& c : cases) {
        Commands commands(c.launch, c.location);
        auto outcome = commands.invoke("setup_launch");
        EXPECT_FALSE(outcome.ok) << c.launch.value_or("(none)");
        EXPECT_EQ(outcome.value, c.error) << c.launch.value_or("(none)");
    }

    // The install folder is there, the program is not.
    Commands commands("zilk.exe", folder);
    auto outcome = commands.invoke("setup_launch");
    ASSERT_FALSE(outcome.ok);
    const std::string program = launch_program(folder, "zilk.exe", native_path_style()).path;
    const std::string head = "Couldn't open " + program + ": ";
    const std::string error = outcome.value.get<std::string>();
    EXPECT_TRUE(error.starts_with(head)) << error;
    EXPECT_GT(error.size(), head.size()) << "the system's reason is missing";
}

TEST(SetupLaunch, StartsTheProgramInItsOwnFolderWithoutWaiting) {
    test::TempDir installed;
    fs::copy_file(path_from_utf8(ZILK_TEST_INSTALLER_EXE), installed.path() / "zilk.exe");
    const fs::path record = installed.path() / "record.json";
    ScopedVariable recorded("ZILK_TEST_INSTALLER_RECORD", path_to_utf8(record));
    // The location as the installer writes it, with its trailing separator.
    const char separator = native_path_style() == PathStyle::windows ? '\\' : '/';
    Commands commands("zilk.exe", path_to_utf8(installed.path()) + separator);
    auto outcome = commands.invoke("setup_launch");
    ASSERT_TRUE(outcome.ok) << outcome.value;
    EXPECT_EQ(outcome.value, nullptr);
    auto seen = wait_for_record(record);
    ASSERT_TRUE(seen.has_value()) << "the program did not run";
    EXPECT_EQ((*seen)["args"], Json::array());
    EXPECT_TRUE(fs::equivalent(path_from_utf8((*seen)["exe"].get<std::string>()),
                               installed.path() / "zilk.exe"));
    EXPECT_TRUE(
        fs::equivalent(path_from_utf8((*seen)["folder"].get<std::string>()), installed.path()));
}

TEST(SetupCommands, OnceTheWizardHasTheInstallerThePageInstallsNothing) {
    Commands commands(std::nullopt, std::nullopt);
    // The command's task runs as it is handed over, so its answer is there on return.
    commands.app.set_executor([](std::function<void()> work) { work(); });
    ASSERT_TRUE(commands.state->installer->claim_for_wizard());
    auto answer = commands.invoke("setup_install", Json::object());
    ASSERT_TRUE(answer.answered);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "The installer runs with its own wizard instead.");
    EXPECT_FALSE(fs::exists(commands.temp.folder()));
}

#ifndef _WIN32
// The stand-in records what Windows would start: the log in Notepad, and a page of the
// maker's site in the browser, through Explorer.
TEST(SetupCommands, TheLogAndTheSiteOpenInTheSystemsPrograms) {
    Commands commands("zilk.exe", std::nullopt);
    const fs::path record = commands.dir.path() / "starts.jsonl";
    ScopedVariable recorded("ZILK_STAND_IN_RECORD", path_to_utf8(record));
    auto starts = [&] {
        std::vector<Json> lines;
        auto text = read_file(record).value_or("");
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            lines.push_back(parse_json(text.substr(at, end - at)).value()["start"]);
        }
        return lines;
    };

    EXPECT_EQ(commands.invoke("setup_show_log").value, nullptr);
    EXPECT_EQ(
        commands.invoke("setup_open", {{"url", "https://zilk.app/launcher?from=setup"}}).value,
        nullptr);
    for (const char* other : {"https://zilk.app.example.net/", "https://zilk.app@example.net",
                              "file:///C:/Windows/System32/calc.exe"}) {
        EXPECT_EQ(commands.invoke("setup_open", {{"url", other}}).value, nullptr) << other;
    }
    auto start = [](const std::string& program, const std::string& argument) {
        return Json{{"program", program}, {"args", Json::array({argument})}, {"folder", ""}};
    };
    EXPECT_EQ(
        starts(),
        (std::vector<Json>{start("notepad.exe", path_to_utf8(commands.temp.folder() / "setup.log")),
                           start("explorer.exe", "https://zilk.app/launcher?from=setup")}));
}
#endif

} // namespace
} // namespace zilk::setup
