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
            std::lock_guard guard(lock);
            log.emplace_back(line);
        };
        options.documents_folder = [this] { return std::optional(documents()); };
        options.request_documents_access = [this] { ++access_requests; };
        options.spawn = [this](std::function<void()> work) {
            if (threads) {
                threads->start(std::move(work));
            } else {
                work();
            }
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

    test::TempDir dir;
    platform::Runtime runtime{1};
    std::shared_ptr<plugins::BridgeState> bridge = std::make_shared<plugins::BridgeState>(runtime);
    Launcher launcher;
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<std::string> log;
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

TEST(BackgroundJobs, EachJobRunsOnAThreadOfItsOwnAndIsJoined) {
    std::atomic<int> ran{0};
    std::atomic<int> on_caller{0};
    auto caller = std::this_thread::get_id();
    BackgroundJobs jobs;
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(jobs.start([&] {
            on_caller += std::this_thread::get_id() == caller ? 1 : 0;
            ++ran;
        }));
    }
    jobs.wait();
    EXPECT_EQ(ran.load(), 8);
    EXPECT_EQ(on_caller.load(), 0);
    jobs.close();
    EXPECT_FALSE(jobs.start([&] { ++ran; }));
    EXPECT_EQ(ran.load(), 8);
}

// The last owner can go on a job's own thread (as when the agent quits during a template scan):
// that thread is left to end by itself, and the job ends without touching what the owner freed.
TEST(BackgroundJobs, AJobWhoseThreadTheOwnerGoesOnEndsByItself) {
    auto owner =
        std::make_shared<std::shared_ptr<BackgroundJobs>>(std::make_shared<BackgroundJobs>());
    std::promise<void> go;
    std::promise<void> ended;
    // Goes with the job's own things, the last of it that the test can see.
    std::shared_ptr<void> token(nullptr, [&ended](void*) { ended.set_value(); });
    EXPECT_TRUE((*owner)->start([owner, token, started = go.get_future().share()] {
        started.wait();
        owner->reset(); // the owner goes here, on this thread
    }));
    token.reset();
    owner.reset();
    go.set_value();
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Runs and scans overlap on their own threads while the catalogue is read.
TEST_F(PresetsTest, OverlappingRunsOnThreadsStoreOneWholeResult) {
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
