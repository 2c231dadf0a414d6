#include "agent/launcher/background_jobs.hpp"
#include "agent/launcher/launcher_commands.hpp"
#include "agent/launcher/presets.hpp"
#include "agent/launcher/run_item.hpp"
#include "agent/plugins/recording_sink.hpp"
#include "base/files.hpp"
#include "base/test_support.hpp"
#include "platform/environment.hpp"
#include "platform/log.hpp"
#include "shell/invoke_for_tests.hpp"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

using namespace zilk;
using namespace zilk::launcher;
using testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

// One preset named `name` with one effect whose match name is `effect`.
std::string preset_file(std::string_view name, std::string_view effect = "AE.ADBE Glow") {
    return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<PremiereData><Tree ObjectID="1"><RootBin ObjectRef="2"/></Tree>
<BinTreeItem ObjectID="2"><TreeItemBase><Name>Root</Name></TreeItemBase><Items><I ObjectRef="3"/></Items></BinTreeItem>
<PresetTreeItem ObjectID="3"><TreeItemBase><Name>{}</Name></TreeItemBase><Data ObjectRef="4"/></PresetTreeItem>
<FilterPresetItem ObjectID="4"><FilterPresets><F ObjectRef="5"/></FilterPresets></FilterPresetItem>
<VideoFilter ObjectID="5"><Component ObjectRef="6"/><AnchorInPoint>254016000000</AnchorInPoint><Type>1</Type><FilterMatchName>{}</FilterMatchName></VideoFilter>
<VideoFilterComponent ObjectID="6"><Component><Params><P Index="1" ObjectRef="7"/></Params></Component></VideoFilterComponent>
<Param ObjectID="7"><ParameterControlType>2</ParameterControlType><StartKeyframe>0,50.,0</StartKeyframe>
<IsTimeVarying>true</IsTimeVarying><Keyframes>254016000000,1,4;508032000000,2</Keyframes></Param>
</PremiereData>)",
                       name, effect);
}

class PresetsTest : public testing::Test {
protected:
    PresetsTest() {
        LauncherCoreOptions options;
        options.emit = [this](std::string_view event, const Json& payload) {
            std::lock_guard guard(lock);
            events.push_back(fmt::format("{} {}", event, payload.dump()));
        };
        options.log = [this](std::string_view line) {
            // What a reader of the count line would find in the index at that moment.
            if (line.starts_with("presets: 1 in ")) {
                auto seen = names();
                std::lock_guard guard(lock);
                names_at_count_line.push_back(std::move(seen));
            }
            std::lock_guard guard(lock);
            log.emplace_back(line);
        };
        options.documents_folder = [this] { return std::optional(documents()); };
        options.request_documents_access = [this] { ++access_requests; };
        options.roaming_folder = [this] { return std::optional(dir.path() / "Roaming"); };
        options.spawn = [this](JobKind kind, std::function<void()> work) -> Result<void> {
            if (!threads) {
                work();
                return {};
            }
            auto taken = threads->start(kind, std::move(work));
            if (!taken) {
                return fail(taken.error());
            }
            return {};
        };
        launcher.core = std::make_shared<LauncherCore>(bridge, std::move(options));
        launcher.usage = std::make_shared<UsageStore>(dir.path() / "usage.json", [] { return 5; });
        launcher.target = std::make_shared<LauncherTarget>();
        launcher.settings = std::make_shared<core::SettingsStore>(
            [this] { return dir.path() / "settings.json"; }, [](std::string_view) {});
        fs::create_directories(documents() / "Adobe");
    }

    fs::path documents() const { return dir.path() / "Documents"; }
    fs::path profile(std::string_view version, std::string_view name) const {
        return documents() / "Adobe" / "Premiere Pro" / version / name;
    }
    // Writes the preset file of a profile with the given modification time (seconds).
    fs::path write_presets(const fs::path& folder, const std::string& text, int seconds) {
        fs::create_directories(folder);
        auto file = folder / std::string(preset_file_name);
        EXPECT_TRUE(write_file(file, text));
        fs::last_write_time(file, fs::file_time_type(std::chrono::seconds(1700000000 + seconds)));
        return file;
    }
    void connect(uint64_t id, std::string version, HostApp app = HostApp::Premiere) {
        bridge->insert_connection(
            id, {"zilk.launcher", "uxp", version, test::recording_queue(), 2, app});
        launcher.core->hello(id, Json::object());
    }
    std::vector<std::string> taken_log() {
        std::lock_guard guard(lock);
        return std::exchange(log, {});
    }
    std::vector<std::string> taken_events() {
        std::lock_guard guard(lock);
        return std::exchange(events, {});
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& item : *launcher.core->preset_items()) {
            out.push_back(item.name);
        }
        return out;
    }
    static std::string shown(const fs::path& path) { return preset_log_path(path); }
    // A template file named `name`.mogrt, with its folders.
    static void touch_template(const fs::path& name) {
        fs::create_directories(name.parent_path());
        EXPECT_TRUE(write_file(name.parent_path() / (name.filename().string() + ".mogrt"), "x"));
    }

    test::TempDir dir;
    platform::Runtime runtime{1};
    std::shared_ptr<plugins::BridgeState> bridge = std::make_shared<plugins::BridgeState>(runtime);
    Launcher launcher;
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<std::string> log;
    std::vector<std::vector<std::string>> names_at_count_line;
    int access_requests = 0;
    // When set, runs go to threads of their own.
    BackgroundJobs* threads = nullptr;
};

TEST(PresetVersionFolder, FirstTwoFieldsOfTheVersion) {
    EXPECT_EQ(preset_version_folder("25.6.0"), "25.6");
    EXPECT_EQ(preset_version_folder("25"), "25.0");
    EXPECT_EQ(preset_version_folder("25."), "25.");
    EXPECT_EQ(preset_version_folder("?"), "?.0");
    EXPECT_EQ(preset_log_path("/a/b/c.prfpset"), "\\a\\b\\c.prfpset");
}

TEST_F(PresetsTest, ReadsTheNewestFileOfTheLowestVersionAndItsRecords) {
    write_presets(profile("24.6", "Profile-a"), preset_file("Old"), 10);
    auto newer = write_presets(profile("24.6", "Profile-b"), preset_file("New"), 20);
    write_presets(profile("25.0", "Profile-c"), preset_file("Later version"), 30);
    ASSERT_TRUE(write_file(profile("24.6", "stray.txt"), "not a profile"));
    connect(1, "25.0.0");
    taken_log();
    connect(2, "24.6.1"); // the lowest connected version decides: 24.6

    EXPECT_THAT(taken_log(), ElementsAre(fmt::format("presets: 1 in {}", shown(newer))));
    EXPECT_THAT(names(), ElementsAre("New"));
    // The line tells what the index holds, so it comes once the index holds it.
    EXPECT_THAT(names_at_count_line, ElementsAre(ElementsAre("Later version"), ElementsAre("New")));
    auto record = launcher.core->lookup_preset("/New");
    ASSERT_TRUE(record);
    EXPECT_EQ(
        to_compact_json(*record),
        R"({"effects":[{"anchor":"in","displayName":"","intrinsic":false,)"
        R"("matchName":"AE.ADBE Glow","params":[{"index":1,"keys":[)"
        R"({"interp":"hold","t":"0","v":1.0},{"interp":"linear","t":"254016000000","v":2.0}],)"
        R"("name":"","value":50.0}],"span":"-254016000000"}],"media":"video"})");
    EXPECT_EQ(launcher.core->lookup_preset("/Old"), std::nullopt);
    EXPECT_EQ(launcher.core->lookup_preset(std::nullopt), std::nullopt);
    // Premiere's catalogue offers the presets while its plug-in is connected.
    auto view = launcher.core->index_items_for_app(HostApp::Premiere).items();
    EXPECT_EQ(view.back().id, "preset:/New");
}

TEST_F(PresetsTest, EqualTimesGoToTheGreaterProfileAndAnUnchangedFileIsSkipped) {
    write_presets(profile("25.6", "Profile-a"), preset_file("A"), 10);
    auto b = write_presets(profile("25.6", "Profile-b"), preset_file("B"), 10);
    connect(1, "25.6.0");
    EXPECT_THAT(names(), ElementsAre("B"));
    EXPECT_THAT(taken_events(), ElementsAre("index:updated 1"));
    taken_log();

    launcher.core->spawn_preset_indexing();
    EXPECT_TRUE(taken_log().empty());
    EXPECT_TRUE(taken_events().empty());

    write_presets(profile("25.6", "Profile-b"), preset_file("B2"), 40);
    launcher.core->spawn_preset_indexing();
    EXPECT_THAT(taken_log(), ElementsAre(fmt::format("presets: 1 in {}", shown(b))));
    EXPECT_THAT(taken_events(), ElementsAre("index:updated 2"));
    EXPECT_THAT(names(), ElementsAre("B2"));
}

TEST_F(PresetsTest, NothingHappensWithoutAFileOrAPremiereVersion) {
    connect(1, "25", HostApp::AfterEffects); // only the access check runs
    connect(2, "?");                         // "?.0" does not exist
    EXPECT_TRUE(taken_log().empty());
    EXPECT_TRUE(taken_events().empty());
    EXPECT_TRUE(names().empty());
}

TEST_F(PresetsTest, AVersionThatIsNoFolderNameReadsNothing) {
    // A plug-in's hostVersion of "{path}/Secret.x" would make the version folder a whole path.
    std::string elsewhere = path_to_utf8(dir.path() / "Secret");
    if (elsewhere.find('.') != std::string::npos) {
        GTEST_SKIP() << "the temporary folder's path holds a dot";
    }
    write_presets(dir.path() / "Secret.x" / "P", preset_file("Leaked"), 0);
    connect(1, elsewhere + ".x");
    EXPECT_TRUE(names().empty());
    EXPECT_THAT(taken_log(),
                ElementsAre("presets: version " + platform::log_quoted(elsewhere + ".x") +
                            " refused: not one folder name"));
}

TEST_F(PresetsTest, BadFilesAreLoggedAndTheStoredPresetsStay) {
    auto file = write_presets(profile("25.6", "P"), preset_file("Kept"), 0);
    connect(1, "25.6.0");
    ASSERT_THAT(names(), ElementsAre("Kept"));
    taken_log();
    taken_events();

    // Stays under the file's 50 MiB: a well-formed preset file whose tree is cut short.
    std::string huge = preset_file("Big");
    huge.insert(huge.find("</PremiereData>"), std::string(50 << 20, ' ') + "<Open>");
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"not xml at all", "No document element found at offset 14"},
        {R"(<!DOCTYPE x SYSTEM "http://example.invalid/x.dtd"><x/>)",
         "a document type declaration is not allowed"},
        {"<PremiereData><Tree ObjectID=\"1\"/></PremiereData>", "no root bin"},
        {"<x>\xff\xfe</x>", "the file is not UTF-8 text"},
        {huge, fmt::format("Start-end tags mismatch at offset {}", huge.size() - 15 + 2)},
    };
    int seconds = 1;
    for (const auto& c : cases) {
        write_presets(profile("25.6", "P"), c.text, seconds++);
        launcher.core->spawn_preset_indexing();
        EXPECT_THAT(taken_log(),
                    ElementsAre(fmt::format("presets: cannot read {}: {}", shown(file), c.error)))
            << c.error;
        EXPECT_THAT(names(), ElementsAre("Kept"));
        EXPECT_TRUE(launcher.core->lookup_preset("/Kept"));
    }
    EXPECT_TRUE(taken_events().empty());
    // A file without readable presets empties the list.
    write_presets(profile("25.6", "P"), preset_file("Broken", ""), seconds);
    launcher.core->spawn_preset_indexing();
    EXPECT_THAT(taken_log(), ElementsAre(fmt::format("presets: 0 in {}", shown(file))));
    EXPECT_TRUE(names().empty());
}

TEST_F(PresetsTest, AllowingPresetsSavesTheSettingAndRuns) {
    write_presets(profile("25.6", "P"), preset_file("Mine"), 0);
    bridge->insert_connection(
        1, {"zilk.launcher", "uxp", "25.6.0", test::recording_queue(), 2, HostApp::Premiere});
    shell::CommandTable table{launcher_commands()};
    shell::App app{shell::ShellConfig{}};
    // Task commands run at once here.
    app.set_executor([](std::function<void()> work) { work(); });
    app.handle().manage(std::make_shared<Launcher>(launcher));
    auto allowed = test::invoke(table, app.handle(), "launcher_presets_allow", Json::object());
    ASSERT_TRUE(allowed.answered && allowed.ok) << allowed.value;
    EXPECT_EQ(allowed.value, Json(nullptr));
    EXPECT_EQ(launcher.settings->load_section("launcher"), Json::parse(R"({"presets":true})"));
    EXPECT_THAT(taken_events(), ElementsAre("index:updated 1", "index:updated 2"));
    EXPECT_THAT(names(), ElementsAre("Mine"));
}

#ifndef _WIN32
// Tests run as root, so the refusal is injected through the stand-in file system.
TEST_F(PresetsTest, NoAccessToDocumentsOffersTheAllowItemUntilAccessComesBack) {
    write_presets(profile("25.6", "P"), preset_file("Mine"), 0);
    connect(1, "25.6.0");
    taken_events();
    taken_log();
    platform::set_environment_variable("ZILK_STAND_IN_DENIED", path_to_utf8(documents() / "Adobe"));
    launcher.core->spawn_preset_indexing();
    launcher.core->spawn_preset_indexing();
    platform::set_environment_variable("ZILK_STAND_IN_DENIED", std::nullopt);
    EXPECT_THAT(taken_log(),
                ElementsAre("presets: no access to Documents", "presets: no access to Documents"));
    EXPECT_THAT(taken_events(), ElementsAre("index:updated 2")); // only the change
    auto view = launcher.core->index_items_for_app(HostApp::Premiere).items();
    ASSERT_FALSE(view.empty());
    EXPECT_EQ(view.back().id, "presets:allow");
    EXPECT_EQ(view.back().name, "Show my effect presets");

    shell::CommandTable table{launcher_commands()};
    shell::App app{shell::ShellConfig{}};
    // Task commands run at once here.
    app.set_executor([](std::function<void()> work) { work(); });
    app.handle().manage(std::make_shared<Launcher>(launcher));
    auto state = test::invoke(table, app.handle(), "launcher_presets_state", Json::object());
    EXPECT_EQ(state.value, Json("denied"));
    // While refused, allowing only offers the system's page: nothing saved, no run, no event.
    auto allowed = test::invoke(table, app.handle(), "launcher_presets_allow", Json::object());
    EXPECT_TRUE(allowed.answered && allowed.ok);
    EXPECT_EQ(allowed.value, Json(nullptr));
    EXPECT_EQ(access_requests, 1);
    EXPECT_EQ(launcher.settings->load_section("launcher"), Json::object());
    EXPECT_TRUE(taken_events().empty());
    EXPECT_TRUE(taken_log().empty());

    launcher.core
        ->spawn_preset_indexing(); // access is back: the flag clears, the file is unchanged
    EXPECT_THAT(taken_events(), ElementsAre("index:updated 3"));
    EXPECT_EQ(test::invoke(table, app.handle(), "launcher_presets_state", Json::object()).value,
              Json("on"));
    EXPECT_EQ(launcher.core->index_items_for_app(HostApp::Premiere).items().back().id,
              "preset:/Mine");
}
#endif

// Runs and scans go on their own threads while the catalogue is read.
TEST_F(PresetsTest, RunsAndScansOnThreadsStoreOneWholeResult) {
    write_presets(profile("25.6", "P"), preset_file("Mine"), 0);
    bridge->insert_connection(
        1, {"zilk.launcher", "uxp", "25.6.0", test::recording_queue(), 2, HostApp::Premiere});
    BackgroundJobs jobs;
    threads = &jobs;
    for (int i = 0; i < 4; ++i) {
        launcher.core->spawn_preset_indexing();
        launcher.core->spawn_template_scan({dir.path()});
        // Items and records are stored one after the other, so only reading is checked here.
        for (const auto& item : launcher.core->index_items_for_app(HostApp::Premiere).items()) {
            (void)launcher.core->lookup_preset(item.match_name);
        }
    }
    jobs.wait();
    threads = nullptr;
    EXPECT_THAT(names(), ElementsAre("Mine"));
    EXPECT_TRUE(launcher.core->lookup_preset("/Mine"));
}

// A hostile peer's flood of hellos, each from a connection of its own and naming 20 folders:
// the Launcher keeps one thread per kind of work, and what the last hello needs is done. The
// first threads wait until the flood is over, so that every later hello finds its work's line
// busy.
TEST_F(PresetsTest, AFloodOfHellosKeepsAThreadPerKindAndDoesWhatTheLastOneNeeds) {
    std::atomic<int> made{0};
    std::promise<void> flooded;
    BackgroundJobs jobs([&made, gate = flooded.get_future().share()](std::function<void()> body) {
        ++made;
        return core::BlockingCalls::make_system_thread([gate, body = std::move(body)] {
            gate.wait();
            body();
        });
    });
    threads = &jobs;
    touch_template(dir.path() / "Roaming" / "Adobe/Common/Motion Graphics Templates" / "Common");
    // Only the last hello's version has presets, and it is the lowest connected.
    write_presets(profile("25.6", "P"), preset_file("Mine"), 0);
    const int hellos = 200;
    auto named = [this](int hello) {
        Json paths = Json::array();
        for (int i = 0; i < 20; ++i) {
            paths.push_back(
                path_to_utf8(dir.path() / fmt::format("hello{}", hello) / fmt::format("f{}", i)));
        }
        return paths;
    };
    touch_template(dir.path() / "hello0" / "f0" / "First");
    for (int i = 0; i < 20; ++i) {
        touch_template(dir.path() / fmt::format("hello{}", hellos - 1) / fmt::format("f{}", i) /
                       fmt::format("Last{}", i));
    }
    for (int hello = 0; hello < hellos; ++hello) {
        auto id = static_cast<uint64_t>(hello + 1);
        std::string version = hello == hellos - 1 ? "25.6.0" : "99.0";
        bridge->insert_connection(
            id, {"zilk.launcher", "uxp", version, test::recording_queue(), 2, HostApp::Premiere});
        launcher.core->hello(id, Json{{"hostVersion", version}, {"mogrtPaths", named(hello)}});
    }
    EXPECT_EQ(made.load(), 2);
    flooded.set_value();
    jobs.wait();
    threads = nullptr;
    EXPECT_EQ(made.load(), 2);

    // The first hello's scan ran, then the last one's in place of all between; likewise the
    // index runs, of which the last reads the presets.
    std::vector<std::string> templates;
    for (const auto& item : *launcher.core->template_items()) {
        templates.push_back(item.name);
    }
    std::sort(templates.begin(), templates.end());
    std::vector<std::string> expected{"Common"};
    for (int i = 0; i < 20; ++i) {
        expected.push_back(fmt::format("Last{}", i));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(templates, expected);
    // The two kinds log from threads of their own, in either order.
    auto log = taken_log();
    auto presets = std::stable_partition(log.begin(), log.end(), [](const std::string& line) {
        return line.starts_with("mogrt: ");
    });
    EXPECT_THAT(
        std::vector(log.begin(), presets),
        ElementsAre("mogrt: 2 templates in 21 folders", "mogrt: 21 templates in 21 folders"));
    EXPECT_THAT(std::vector(presets, log.end()),
                ElementsAre(fmt::format("presets: 1 in {}", shown(profile("25.6", "P") /
                                                                  std::string(preset_file_name)))));
    EXPECT_THAT(names(), ElementsAre("Mine"));
}

// A run that brings no look-up of its own (as an MCP run may) still finds the stored presets.
TEST_F(PresetsTest, APresetItemCarriesItsRecordOrFails) {
    write_presets(profile("25.6", "P"), preset_file("Mine"), 0);
    auto plugin = std::make_shared<test::RecordingSink>();
    bridge->insert_connection(
        1, {"zilk.launcher", "uxp", "25.6.0", test::recording_queue(plugin), 2, HostApp::Premiere});
    launcher.core->hello(1, Json::object());
    plugin->take_all();
    RunContext context;
    context.core = launcher.core;
    auto run = [&context](Json item) {
        // The exec request may still be answered (or dropped) after the test has looked.
        auto outcome = std::make_shared<std::optional<Result<Json>>>();
        run_bar_item(context, std::move(item), Json::object(),
                     [outcome](Result<Json> r) { *outcome = std::move(r); });
        return *outcome;
    };
    for (const Json& matchName : {Json("/Gone"), Json(7)}) {
        auto outcome = run(Json{{"kind", "preset"}, {"name", "Gone"}, {"matchName", matchName}});
        ASSERT_TRUE(outcome && !*outcome) << matchName;
        EXPECT_EQ(outcome->error(), "preset not found");
    }
    EXPECT_TRUE(plugin->take_all().empty());

    (void)run(Json{{"kind", "preset"}, {"name", "Mine"}, {"matchName", "/Mine"}, {"preset", 1}});
    auto frames = plugin->take_all();
    ASSERT_EQ(frames.size(), 1u);
    auto frame = parse_json(frames.front()).value();
    EXPECT_EQ(frame["action"]["item"]["preset"], launcher.core->lookup_preset("/Mine").value());
    EXPECT_EQ(frame["action"]["item"]["preset"]["effects"][0]["params"][0]["keys"][1]["t"],
              "254016000000");
    // Answered, so no request is left holding the run.
    EXPECT_TRUE(bridge->deliver_answer(1, frame["id"].get<uint64_t>(),
                                       Json{{"type", "result"}, {"ok", true}, {"applied", 1}}));
}

} // namespace
