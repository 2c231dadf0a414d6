#include "agent/app/commands.hpp"
#include "agent/app/settings_window.hpp"
#include "agent/app/tray.hpp"
#include "agent/core/settings_store.hpp"
#include "base/test_support.hpp"
#include "platform/held_disk_for_tests.hpp"
#include "platform/test_data_folder.hpp"
#include "shell/invoke_for_tests.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include "shell/headless/records.hpp"
#endif

using namespace zilk;
using namespace zilk::app;
using namespace zilk::core;
using zilk::test::invoke;

namespace {

std::string missing(const std::string& key, const std::string& command) {
    return "invalid args `" + key + "` for command `" + command + "`: command " + command +
           " missing required key " + key;
}

// The agent's commands as the agent dispatches them: a quick command starts on the thread that
// delivers it.
shell::CommandTable agent_table() {
    shell::CommandTable table(agent_commands());
    table.set_quick_executor([](std::function<void()> work) { work(); });
    return table;
}

// Invokes a command as the settings page would; its answer is noted on the disk's journal as
// "NAME answered VALUE" or "NAME rejected ERROR", from whichever thread gives it.
void invoke_noted(const shell::CommandTable& table, const shell::AppHandle& app,
                  test::HeldDisk& disk, const std::string& name, const std::string& command,
                  Json args) {
    ASSERT_TRUE(test::invoke_then(table, app, command, std::move(args),
                                  [&disk, name](bool ok, Json value) {
                                      disk.note(name + (ok ? " answered " : " rejected ") +
                                                value.dump());
                                  }))
        << command;
}

} // namespace

TEST(Dispatcher, TakesArgumentsWithTheExactRejections) {
    test::DataFolderScope folder;
    shell::ShellConfig config;
    config.version = "1.4.6";
    shell::App app(config);
    app.handle().manage(std::make_shared<SettingsStore>());
    const shell::CommandTable table = agent_table();
    struct Case {
        std::string command;
        Json args;
        bool ok;
        Json value;
    };
    const std::string wrong = "invalid args `section` for command `settings_get`: invalid type: ";
    const Case cases[] = {
        {"settings_get", Json::object(), false, missing("section", "settings_get")},
        {"settings_get", nullptr, false, missing("section", "settings_get")},
        {"settings_get", {{"section", 5}}, false, wrong + "integer `5`, expected a string"},
        {"settings_get", {{"section", nullptr}}, false, wrong + "null, expected a string"},
        {"settings_get", {{"section", "nothing"}, {"unused", 1}}, true, Json::object()},
        {"settings_set", {{"section", "launcher"}}, false, missing("value", "settings_set")},
        {"settings_set", {{"value", 1}}, false, missing("section", "settings_set")},
        {"settings_change",
         {{"section", "launcher"}},
         false,
         missing("changes", "settings_change")},
        {"settings_change",
         {{"section", "launcher"},
          {"changes", Json::array({{{"op", "set"}, {"key", "a"}, {"value", 1}}, {{"op", "x"}}})}},
         false,
         "change 2: needs an op and a key"},
        {"tray_set_shown",
         {{"on", "true"}},
         false,
         "invalid args `on` for command `tray_set_shown`: invalid type: string \"true\", "
         "expected a boolean"},
    };
    for (const auto& c : cases) {
        auto outcome = invoke(table, app.handle(), c.command, c.args);
        EXPECT_TRUE(outcome.handled && outcome.answered) << c.command;
        EXPECT_EQ(outcome.ok, c.ok) << c.command << " " << c.args.dump();
        EXPECT_EQ(outcome.value, c.value) << c.command << " " << c.args.dump();
    }
    // Nothing was saved by the rejected commands.
    EXPECT_FALSE(std::filesystem::exists(folder.data_folder() / "settings.json"));

    for (std::string name : {"Settings_get", " app_info", "app_info ", "bar_unknown"}) {
        auto outcome = invoke(table, app.handle(), name, Json::object());
        EXPECT_FALSE(outcome.handled) << name;
        EXPECT_FALSE(outcome.answered) << name;
    }
}

// A quick command starts where the quick executor puts it (the runtime's I/O thread in the
// agent); without one, and for every other deferred command, it is a task of the runtime.
TEST(Dispatcher, QuickCommandsStartOnTheQuickExecutor) {
    shell::App app(shell::ShellConfig{});
    std::vector<std::string> handed;
    app.set_executor([&handed](std::function<void()> work) {
        handed.push_back("runtime");
        work();
    });
    auto answering = [](const char* text) {
        return shell::DeferredBody([text](const shell::AppHandle&, const shell::CommandArgs&,
                                          shell::CommandAnswer answer) { answer(Json(text)); });
    };
    shell::CommandTable table({{"quick_one", shell::CommandMode::quick, answering("q")},
                               {"deferred_one", answering("d")}});
    EXPECT_EQ(invoke(table, app.handle(), "quick_one", Json::object()).value, "q");
    table.set_quick_executor([&handed](std::function<void()> work) {
        handed.push_back("quick");
        work();
    });
    EXPECT_EQ(invoke(table, app.handle(), "quick_one", Json::object()).value, "q");
    EXPECT_EQ(invoke(table, app.handle(), "deferred_one", Json::object()).value, "d");
    EXPECT_EQ(handed, (std::vector<std::string>{"runtime", "quick", "runtime"}));
}

TEST(Dispatcher, SavesSectionsAndAnswersAppInfo) {
    test::DataFolderScope folder;
    ASSERT_TRUE(create_folders(folder.data_folder()));
    ASSERT_TRUE(write_file(folder.data_folder() / "products.json",
                           R"(["zilk.launcher",{"id":"zilk.watcher","ver":"1.0.0"}])"));
    shell::ShellConfig config;
    config.version = "1.4.6";
    shell::App app(config);
    app.handle().manage(std::make_shared<SettingsStore>());
    const shell::CommandTable table = agent_table();

    auto info = invoke(table, app.handle(), "app_info", Json::object());
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.value, (Json{{"version", "1.4.6"},
                                {"dataDir", path_to_utf8(folder.data_folder())},
                                {"products", {"zilk.launcher", "zilk.watcher"}}}));

    EXPECT_TRUE(invoke(table, app.handle(), "settings_set",
                       {{"section", "launcher"}, {"value", {{"barSize", {{"width", 560.0}}}}}})
                    .ok);
    EXPECT_TRUE(
        invoke(table, app.handle(), "settings_set", {{"section", "watcher"}, {"value", 7}}).ok);
    EXPECT_TRUE(invoke(table, app.handle(), "tray_set_shown", {{"on", false}}).ok);
    EXPECT_EQ(invoke(table, app.handle(), "settings_get", {{"section", "watcher"}}).value,
              Json::object());
    EXPECT_EQ(invoke(table, app.handle(), "settings_get", {{"section", "launcher"}}).value,
              (Json{{"barSize", {{"width", 560.0}}}}));
    auto changed =
        invoke(table, app.handle(), "settings_change",
               {{"section", "launcher"},
                {"changes", Json::array({{{"op", "set"}, {"key", "recents"}, {"value", 3}},
                                         {{"op", "remove"}, {"key", "none"}}})}});
    EXPECT_EQ(changed.value, (Json{{"barSize", {{"width", 560.0}}}, {"recents", 3}}));
    ASSERT_TRUE(invoke(table, app.handle(), "settings_change",
                       {{"section", "launcher"},
                        {"changes", Json::array({{{"op", "remove"}, {"key", "recents"}}})}})
                    .ok);
    EXPECT_EQ(read_file(folder.data_folder() / "settings.json").value_or(""),
              "{\n  \"general\": {\n    \"menuBarIcon\": false\n  },\n  \"launcher\": {\n"
              "    \"barSize\": {\n      \"width\": 560.0\n    }\n  },\n  \"watcher\": 7\n}");
}

TEST(Dispatcher, ReachesTheSettingsStoreOfItsOwnApplication) {
    test::DataFolderScope folder;
    ASSERT_TRUE(create_folders(folder.data_folder()));
    const shell::CommandTable table = agent_table();
    shell::App first(shell::ShellConfig{});
    shell::App second(shell::ShellConfig{});
    first.handle().manage(std::make_shared<SettingsStore>(
        [&] { return folder.data_folder() / "first.json"; }, [](std::string_view) {}));
    second.handle().manage(std::make_shared<SettingsStore>(
        [&] { return folder.data_folder() / "second.json"; }, [](std::string_view) {}));

    EXPECT_TRUE(invoke(table, first.handle(), "settings_set",
                       {{"section", "launcher"}, {"value", {{"x", 1}}}})
                    .ok);
    EXPECT_EQ(invoke(table, first.handle(), "settings_get", {{"section", "launcher"}}).value,
              (Json{{"x", 1}}));
    EXPECT_EQ(invoke(table, second.handle(), "settings_get", {{"section", "launcher"}}).value,
              Json::object());
    EXPECT_FALSE(std::filesystem::exists(folder.data_folder() / "second.json"));

    // Without a store the commands say so and nothing is written.
    shell::App bare(shell::ShellConfig{});
    for (const auto& [command, args] :
         {std::pair<std::string, Json>{"settings_get", {{"section", "general"}}},
          {"settings_set", {{"section", "general"}, {"value", 1}}},
          {"tray_set_shown", {{"on", true}}}}) {
        auto outcome = invoke(table, bare.handle(), command, args);
        EXPECT_FALSE(outcome.ok) << command;
        EXPECT_EQ(outcome.value, "invalid args `state` for command `" + command +
                                     "`: state SettingsStore is not registered");
    }
    EXPECT_FALSE(std::filesystem::exists(folder.data_folder() / "settings.json"));
}

// A command that saves settings changes them on the main thread at once and hands the file to
// the saver: while the disk takes its time, the main thread carries out the next command, and
// the page hears only once the file is written, after the section's listeners. A save the disk
// refuses is the command's rejection; the value stays, and the next save writes it.
TEST(Dispatcher, CommandsThatSaveSettingsAnswerOnceTheFileIsWritten) {
    test::TempDir dir;
    test::HeldDisk disk;
    auto saver = std::make_shared<platform::FileSaver>(disk.save());
    const auto file = dir.path() / "settings.json";
    std::vector<std::string> log;
    std::mutex log_lock;
    auto store = std::make_shared<SettingsStore>([&] { return file; },
                                                 [&](std::string_view line) {
                                                     std::lock_guard held(log_lock);
                                                     log.emplace_back(line);
                                                 },
                                                 saver);
    for (const char* section : {"general", "launcher"}) {
        store->add_listener(section, [&disk, section](const Json& value) {
            disk.note(std::string(section) + " heard " + value.dump());
        });
    }
    shell::App app(shell::ShellConfig{});
    app.handle().manage(store);
    const shell::CommandTable table = agent_table();

    struct Case {
        std::string command;
        Json args;
        std::string heard;
        std::string answer;
    };
    const Case cases[] = {
        {"settings_set",
         {{"section", "launcher"}, {"value", {{"barKey", "F2"}}}},
         R"(launcher heard {"barKey":"F2"})",
         "null"},
        {"settings_change",
         {{"section", "launcher"},
          {"changes", Json::array({{{"op", "set"}, {"key", "recents"}, {"value", 3}}})}},
         R"(launcher heard {"barKey":"F2","recents":3})",
         R"({"barKey":"F2","recents":3})"},
        {"tray_set_shown", {{"on", false}}, R"(general heard {"menuBarIcon":false})", "null"},
    };
    int writes = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto before = disk.seen().size();
        disk.hold();
        invoke_noted(table, app.handle(), disk, "save", c.command, c.args);
        ASSERT_TRUE(disk.wait_begun(++writes)) << "the settings file was never written";
        invoke_noted(table, app.handle(), disk, "get", "settings_get", {{"section", "launcher"}});
        disk.let_go();
        saver->wait_idle();
        auto seen = disk.seen();
        EXPECT_EQ(
            std::vector<std::string>(seen.begin() + before, seen.end()),
            (std::vector<std::string>{
                "write settings.json", "get answered " + store->load_section("launcher").dump(),
                "wrote settings.json", c.heard, "save answered " + c.answer}));
    }

    disk.refuse_next("Access is denied. (os error 5)");
    invoke_noted(table, app.handle(), disk, "refused", "tray_set_shown", {{"on", true}});
    saver->wait_idle();
    EXPECT_EQ(disk.seen().back(), "refused rejected \"Access is denied. (os error 5)\"");
    EXPECT_EQ(log,
              std::vector<std::string>{"settings: save failed: Access is denied. (os error 5)"});
    invoke_noted(table, app.handle(), disk, "next", "settings_set",
                 {{"section", "watcher"}, {"value", Json::object()}});
    saver->wait_idle();
    EXPECT_EQ(disk.seen().back(), "next answered null");
    EXPECT_EQ(parse_json(disk.file(file).value_or("")).value_or(nullptr),
              (Json{{"general", {{"menuBarIcon", true}}},
                    {"launcher", {{"barKey", "F2"}, {"recents", 3}}},
                    {"watcher", Json::object()}}));
}

TEST(SettingsWindow, CarriesTheRequestedSectionIntoThePage) {
    EXPECT_EQ(settings_tab_script(std::nullopt), "window.__zilkTab = null;");
    EXPECT_EQ(settings_tab_script("general"), "window.__zilkTab = \"general\";");
    EXPECT_EQ(settings_tab_script("a\"b\\c"), "window.__zilkTab = \"a\\\"b\\\\c\";");
}

TEST(Tray, DescribesTheConnectedHosts) {
    struct Case {
        std::vector<std::string> premiere, after_effects;
        std::string text;
    };
    const Case cases[] = {
        {{}, {}, "Not connected to Premiere or After Effects"},
        {{"25.2", "25.0"}, {"25.1"}, "Connected to Premiere 25.0, 25.2 and After Effects 25.1"},
        {{"25.0", "25.0"}, {}, "Connected to Premiere 25.0"},
        {{}, {"24.6"}, "Connected to After Effects 24.6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(connection_status_text(c.premiere, c.after_effects), c.text);
    }
}

TEST(Tray, BuildsTheMenuInItsOrder) {
    TrayModel tray;
    tray.set_status_line("Connected to Premiere 25.0");
    tray.set_product_status_line("zilk.watcher", "Watching 2 folders");
    auto menu = tray.build_menu();
    ASSERT_TRUE(menu.has_value());
    using shell::MenuItem;
    EXPECT_EQ(*menu,
              (shell::Menu{MenuItem::line("premiere", "Connected to Premiere 25.0", false),
                           MenuItem::line("status:zilk.watcher", "Watching 2 folders", false),
                           MenuItem::divider(), MenuItem::line("settings", "Settings…"),
                           MenuItem::line("quit", "Quit ZILK Agent")}));
}

TEST(Tray, ListsUpdateLinesByState) {
    auto product = [](std::string state, Json release) {
        Json update = {{"state", state}};
        if (!release.is_null()) {
            update["release"] = release;
        }
        return Json{{"product", "zilk.launcher"}, {"name", "ZILK Launcher"}, {"update", update}};
    };
    Json v = {{"version", "1.5.0"}};
    Json status = {
        {"products",
         {product("available", v), product("available", nullptr), product("downloading", v),
          product("installing", v), product("upToDate", v), product("failed", v), 5}}};
    using L = TrayUpdateLine;
    EXPECT_EQ(tray_update_lines(status),
              (std::vector<L>{{"zilk.launcher", "Update ZILK Launcher to 1.5.0", true},
                              {"zilk.launcher", "Downloading ZILK Launcher 1.5.0…", false},
                              {"zilk.launcher", "Installing ZILK Launcher 1.5.0…", false},
                              {"zilk.launcher", "Update ZILK Launcher to 1.5.0", true}}));
    EXPECT_TRUE(tray_update_lines(Json::object()).empty());
}

#ifndef _WIN32
TEST(Tray, ConnectionChangesFromOtherThreadsRebuildTheMenu) {
    shell::App app(shell::ShellConfig{});
    auto tray = std::make_shared<TrayModel>();
    std::optional<shell::headless::TrayRecord> seen;
    auto code = app.run(
        [&](const shell::AppHandle& handle) -> Result<void> {
            auto made = tray->make_icon(handle);
            if (!made) {
                return made;
            }
            std::thread([handle, tray] {
                tray->on_connections_changed({"25.2"}, {});
                // Queued behind the rebuild that the change handed to the main thread.
                handle.run_on_main([handle] { handle.request_exit(0); });
            }).detach();
            return {};
        },
        [&](std::optional<int> code) {
            auto trays = shell::headless::tray_records();
            if (!trays.empty()) {
                seen = trays.front();
            }
            return code.has_value();
        });
    ASSERT_EQ(code.value_or(-1), 0);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->tooltip, "ZILK Agent");
    EXPECT_EQ(seen->menu.front(),
              shell::MenuItem::line("premiere", "Connected to Premiere 25.2", false));
}
#endif
