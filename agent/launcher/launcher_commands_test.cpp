#include "agent/launcher/launcher_commands.hpp"

#include "agent/launcher/launcher_hotkeys.hpp"
#include "agent/plugins/recording_sink.hpp"
#include "base/files.hpp"
#include "base/test_support.hpp"
#include "platform/held_disk_for_tests.hpp"
#include "shell/invoke_for_tests.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "platform/stand_in.hpp"
#endif

using namespace zilk;
using namespace zilk::launcher;

namespace {

Json parse(std::string_view text) {
    return parse_json(text).value();
}

// An answer as the page reads it back.
Json written(const Json& answer) {
    return parse(to_compact_json(answer));
}

struct Fixture {
    test::TempDir dir;
    platform::Runtime runtime{1};
    std::shared_ptr<plugins::BridgeState> bridge = std::make_shared<plugins::BridgeState>(runtime);
    std::shared_ptr<core::SettingsStore> settings = std::make_shared<core::SettingsStore>(
        [this] { return dir.path() / "settings.json"; }, [](std::string_view) {});
    std::vector<Json> events;
    Launcher launcher;
    shell::App app{shell::ShellConfig{}};
    shell::CommandTable table{launcher_commands()};

    Fixture() {
        // As in the agent: a quick command starts on the thread that delivers it.
        table.set_quick_executor([](std::function<void()> work) { work(); });
        LauncherCoreOptions options;
        options.emit = [this](std::string_view, const Json& payload) { events.push_back(payload); };
        launcher.core = std::make_shared<LauncherCore>(bridge, std::move(options));
        launcher.usage = std::make_shared<UsageStore>(dir.path() / "usage.json", [] { return 5; });
        launcher.target = std::make_shared<LauncherTarget>();
        launcher.settings = settings;
    }
    void connect(uint64_t id, HostApp app, const char* items) {
        bridge->insert_connection(
            id, {"zilk.launcher", "uxp", "25.6", test::recording_queue(), 2, app});
        launcher.core->message(id, Json{{"type", "index"}, {"items", parse(items)}});
    }
    test::Outcome invoke(const std::string& command, Json args = Json::object()) {
        return test::invoke(table, app.handle(), command, std::move(args));
    }
};

} // namespace

TEST(LauncherCommands, GetIndexAnswersTheTargetHostsCatalogue) {
    Fixture f;
    f.connect(1, HostApp::Premiere, R"([{"kind":"videoEffect","name":"Blur","detail":""}])");
    f.connect(2, HostApp::AfterEffects, R"([{"kind":"effect","name":"Glow"}])");
    f.launcher.core->set_presets_denied(true);
    ASSERT_TRUE(f.settings->save("launcher", parse(R"({
        "commands": [{"id": "c1", "name": "Grade", "steps": [{"item": {"name": "Blur"}}]}],
        "favourites": {"not": "a list"}})")));
    f.launcher.target->set_bindings({{"Ctrl+1", parse(R"({"id":"videoEffect:Blur"})")},
                                     {"Ctrl+2", parse(R"({"id":"param:scale","value":"50"})")},
                                     {"Ctrl+3", parse(R"({"id":5})")},
                                     {"Ctrl+4", parse(R"({"id":"videoEffect:Blur","value":7})")}},
                                    "Alt+Space");
    // As the page receives it: the answer's keys sorted, each item's in its record's order.
    EXPECT_EQ(to_compact_json(get_index(f.launcher)),
              R"({"app":"ppro","barKey":"Alt+Space","favourites":[],)"
              R"("hotkeys":{"param:scale|50":"Ctrl+2","videoEffect:Blur|":"Ctrl+4"},"items":[)"
              R"({"id":"videoEffect:Blur","kind":"videoEffect","name":"Blur","matchName":"Blur"},)"
              R"({"id":"presets:allow","kind":"allowPresets","name":"Show my effect presets",)"
              R"("matchName":"allowPresets","detail":"Allow ZILK to read Documents in System )"
              R"(Settings"},{"id":"userCommand:c1","kind":"userCommand","name":"Grade",)"
              R"("matchName":"c1","detail":"Blur"}],"recents":null,"version":2})");

    f.launcher.target->set_target(HostApp::AfterEffects, platform::Window{});
    ASSERT_TRUE(
        f.settings->save("launcher", parse(R"({"favourites": [{"id": "x"}], "recents": "12"})")));
    auto answer = written(get_index(f.launcher));
    EXPECT_EQ(answer["app"], "aeft");
    EXPECT_EQ(answer["items"],
              parse(R"([{"id":"effect:Glow","kind":"effect","name":"Glow","matchName":"Glow"}])"));
    EXPECT_EQ(answer["favourites"], parse(R"([{"id": "x"}])"));
    EXPECT_EQ(answer["recents"], "12");
}

// A settings file that holds a custom command of any size (saved before names had a bound):
// the bar lists it cut, the other commands and settings as they are, and nothing stored is lost.
TEST(LauncherCommands, AStoredCommandOfAnySizeIsListedCutAndKept) {
    Fixture f;
    const std::string huge(1 << 20, 'x');
    Json stored = Json{
        {"general", Json{{"aiApps", true}}},
        {"launcher",
         Json{{"commands",
               Json::array({Json{{"id", "big"},
                                 {"name", huge},
                                 {"steps", Json::array({Json{{"item", Json{{"name", huge}}}}})}},
                            Json{{"id", "c1"}, {"name", "Grade"}, {"steps", Json::array()}}})},
              {"favourites", Json::array({"userCommand:c1"})}}}};
    ASSERT_TRUE(write_file(f.dir.path() / "settings.json", to_compact_json(stored)));

    Json items = written(get_index(f.launcher))["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["name"], std::string(199, 'x') + "\u2026");
    EXPECT_EQ(items[0]["detail"], std::string(69, 'x') + "\u2026");
    EXPECT_EQ(items[1]["name"], "Grade");
    EXPECT_EQ(written(get_index(f.launcher))["favourites"], Json::array({"userCommand:c1"}));
    Json commands = written(launcher_catalog(f.launcher))["commands"];
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0]["name"], items[0]["name"]);

    // A save of another section writes every section as it was read.
    ASSERT_TRUE(f.settings->save("watcher", Json::object()));
    stored["watcher"] = Json::object();
    EXPECT_EQ(parse(read_file(f.dir.path() / "settings.json").value()), stored);
}

TEST(LauncherCommands, CatalogueForTheSettingsWindowLeavesOutThePresetsItem) {
    Fixture f;
    f.connect(1, HostApp::Premiere, R"([{"kind":"videoEffect","name":"Blur"}])");
    f.launcher.core->set_presets_denied(true);
    ASSERT_TRUE(f.settings->save("launcher", parse(R"({"commands": [{"id": "c1"}]})")));
    auto outcome = f.invoke("launcher_catalog");
    // Without registered state the command is refused.
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, "invalid args `launcher` for command `launcher_catalog`: state "
                             "zilk::launcher::Launcher is not registered");
    EXPECT_EQ(written(launcher_catalog(f.launcher)), parse(R"({
        "apps": {"ppro": [{"id":"videoEffect:Blur","kind":"videoEffect","name":"Blur","matchName":"Blur"}],
                 "aeft": []},
        "commands": [{"id":"userCommand:c1","kind":"userCommand","name":"Untitled command","matchName":"c1"}]})"));
}

TEST(LauncherCommands, UsageAndFavouritesThroughTheDispatcher) {
    Fixture f;
    f.app.handle().manage(std::make_shared<Launcher>(f.launcher));
    ASSERT_TRUE(f.settings->save("launcher", parse(R"({"barKey": "F2"})")));
    f.launcher.usage->record_usage("a");

    EXPECT_EQ(f.invoke("get_usage").value, parse(R"({"a":{"count":1,"last":5}})"));
    EXPECT_EQ(f.invoke("bar_forget_recent", {{"id", "b"}}).value, nullptr);
    EXPECT_EQ(read_file(f.dir.path() / "usage.json").value(), R"({"a":{"count":1,"last":5}})");
    EXPECT_EQ(f.invoke("bar_forget_recent", {{"id", "a"}}).value, nullptr);
    EXPECT_EQ(read_file(f.dir.path() / "usage.json").value(), "{}");

    auto refused = f.invoke("bar_set_favourites", {{"items", Json::object()}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "invalid args `items` for command `bar_set_favourites`: invalid "
                             "type: map, expected a sequence");
    EXPECT_EQ(f.invoke("bar_set_favourites", {{"items", Json::array()}}).value, nullptr);
    EXPECT_EQ(f.settings->load_section("launcher"), parse(R"({"barKey": "F2", "favourites": []})"));
    auto favourites = parse(R"([{"id":"videoEffect:Blur","kind":"videoEffect","extra":[1]}])");
    EXPECT_TRUE(f.invoke("bar_set_favourites", {{"items", favourites}}).ok);
    EXPECT_EQ(parse(read_file(f.dir.path() / "settings.json").value()),
              Json({{"launcher", {{"barKey", "F2"}, {"favourites", favourites}}}}));
    EXPECT_EQ(written(f.invoke("get_index").value)["favourites"], favourites);
}

// The usage counts are written by the agent's saver: neither forgetting a recent item nor an
// item hotkey's use waits on the disk. While the file is written the main thread goes on (the
// next command is answered, the hotkey is handled), and the page hears of the forget once the
// file is on disk.
TEST(LauncherCommands, TheUsageCountsAreWrittenOffTheMainThread) {
    Fixture f;
    zilk::test::HeldDisk disk;
    auto saver = std::make_shared<platform::FileSaver>(disk.save());
    f.launcher.usage = std::make_shared<UsageStore>(
        f.dir.path() / "usage.json", [] { return 5; }, saver);
    f.launcher.usage->count_usage("a");
    f.launcher.usage->count_usage("b");
    f.launcher.target->set_bindings({{"Ctrl+1", parse(R"({"id":"fx:1","name":"Blur"})")}},
                                    "Alt+Space");
    auto launcher = std::make_shared<Launcher>(f.launcher);
    f.app.handle().manage(launcher);
    f.app.set_executor([](std::function<void()>) {}); // the hotkey's run is not this test's
    auto noted = [&disk](std::string name) {
        return [&disk, name](bool ok, Json value) {
            disk.note(name + (ok ? " answered " : " rejected ") + value.dump());
        };
    };

    disk.hold();
    ASSERT_TRUE(test::invoke_then(f.table, f.app.handle(), "bar_forget_recent", {{"id", "a"}},
                                  noted("forget")));
    ASSERT_TRUE(disk.wait_begun(1)) << "usage.json was never written";
    ASSERT_TRUE(test::invoke_then(f.table, f.app.handle(), "get_usage", Json::object(),
                                  noted("get_usage")));
    on_launcher_hotkey(f.app.handle(), launcher, "item:0",
                       hostinput::WindowTarget::host(HostApp::Premiere, platform::Window{}));
    disk.note("hotkey handled");
    disk.let_go();
    saver->wait_idle();

    EXPECT_EQ(disk.seen(),
              (std::vector<std::string>{
                  "write usage.json", R"(get_usage answered {"b":{"count":1,"last":5}})",
                  "hotkey handled", "wrote usage.json", "forget answered null", "write usage.json",
                  "wrote usage.json"}));
    EXPECT_EQ(disk.file(f.dir.path() / "usage.json"),
              R"({"b":{"count":1,"last":5},"fx:1":{"count":1,"last":5}})");
}

TEST(LauncherCommands, AFailedFavouritesSaveIsTheAnswer) {
    Fixture f;
    f.launcher.settings = std::make_shared<core::SettingsStore>(
        [&f] { return f.dir.path() / "gone" / "settings.json"; }, [](std::string_view) {});
    std::optional<Result<Json>> told;
    bar_set_favourites(f.launcher, Json::array(), [&told](Result<Json> saved) { told = saved; });
    ASSERT_TRUE(told && !*told);
    EXPECT_NE(told->error().find("(os error"), std::string::npos) << told->error();
}

#ifndef _WIN32
TEST(LauncherCommands, PreparingTheSettingsReadsEachRunningHostsMenus) {
    namespace stand_in = zilk::platform::stand_in;
    stand_in::reset_desktop();
    Fixture f;
    EXPECT_EQ(launcher_prepare_settings(f.launcher), parse(R"({"defaultBarKey": "Alt+Space"})"));
    EXPECT_TRUE(f.events.empty());
    stand_in::add_host_window("premiere");
    launcher_prepare_settings(f.launcher);
    launcher_prepare_settings(f.launcher); // the same menus: no second event
    EXPECT_EQ(f.events, std::vector<Json>{Json(1)});
    auto items = f.launcher.core->menu_items(HostApp::Premiere);
    ASSERT_EQ(items->size(), 4u);
    EXPECT_EQ(
        write_catalog_item((*items)[2]),
        parse(
            R"({"id":"menu:201","kind":"menu","name":"Undo","matchName":"201","detail":"Edit","shortcut":"Ctrl+Z"})"));
    EXPECT_TRUE(f.launcher.core->menu_items(HostApp::AfterEffects)->empty());
    stand_in::reset_desktop();
}
#endif

TEST(LauncherState, TargetAndItsLogText) {
    LauncherTarget target;
    EXPECT_EQ(target.target_app(), HostApp::Premiere);
    EXPECT_FALSE(target.target_window());
    platform::Window first{reinterpret_cast<void*>(std::uintptr_t{1312456})};
    platform::Window second{reinterpret_cast<void*>(std::uintptr_t{0x2000})};
    EXPECT_FALSE(target.set_target(HostApp::AfterEffects, first));
    EXPECT_EQ(target.set_target(HostApp::Premiere, second), first);
    EXPECT_EQ(target.target_window(), second);
    EXPECT_EQ(fmt_launcher_target(hostinput::WindowTarget::host(HostApp::Premiere, first)),
              "Host(Premiere, 1312456)");
    EXPECT_EQ(fmt_launcher_target(hostinput::WindowTarget::host(HostApp::AfterEffects, first)),
              "Host(AfterEffects, 1312456)");
    EXPECT_EQ(fmt_launcher_target(hostinput::WindowTarget::own()), "OwnWindow");
}
