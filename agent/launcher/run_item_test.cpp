#include "agent/launcher/bar_execute.hpp"
#include "agent/launcher/run_item.hpp"
#include "agent/plugins/recording_sink.hpp"

#include "base/files.hpp"
#include "base/test_support.hpp"
#include "platform/log_capture.hpp"
#ifndef _WIN32
#include "platform/stand_in.hpp"
#endif

#include <condition_variable>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <utility>

using namespace zilk;
using namespace zilk::launcher;
using testing::ElementsAre;

namespace {

Json parse(std::string_view text) {
    return parse_json(text).value();
}

constexpr auto real_limit = std::chrono::seconds(10);

// A Launcher plug-in as the bridge sees it: the frames the agent queues for it.
class FakePlugin {
public:
    FakePlugin()
        : sink(std::make_shared<test::RecordingSink>([this] {
              std::lock_guard guard(lock_);
              changed_.notify_all();
          })),
          queue(test::recording_queue(sink)) {}

    // The next `exec` frame the agent sent; the limit is real time only so a broken test ends.
    Json next_frame() {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, real_limit, [&] {
            for (auto& frame : sink->take_all()) {
                frames_.push_back(parse(frame));
            }
            return !frames_.empty();
        });
        if (frames_.empty()) {
            return nullptr;
        }
        Json first = frames_.front();
        frames_.erase(frames_.begin());
        return first;
    }

    std::shared_ptr<test::RecordingSink> sink;
    std::shared_ptr<plugins::OutgoingQueue> queue;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Json> frames_;
};

class RunItemTest : public testing::Test {
protected:
    RunItemTest() {
#ifndef _WIN32
        platform::stand_in::reset_desktop();
        window = *platform::stand_in::add_host_window("premiere");
#endif
        core = std::make_shared<LauncherCore>(bridge, LauncherCoreOptions{});
        bridge->register_plugin_handler("zilk.launcher", core);
        context.core = core;
        context.target = {HostApp::Premiere, window};
    }
    ~RunItemTest() override {
        // The bridge and its handler hold each other.
        bridge->register_plugin_handler("zilk.launcher", nullptr);
#ifndef _WIN32
        platform::stand_in::reset_desktop();
#endif
    }

    void connect(uint64_t id = 7) {
        bridge->insert_connection(
            id, {"zilk.launcher", "uxp", "25.6", plugin.queue, 2, HostApp::Premiere});
    }
    void answer(const Json& frame, Json result, uint64_t connection = 7) {
        ASSERT_TRUE(bridge->deliver_answer(connection, frame["id"].get<uint64_t>(), result));
    }
    std::future<Result<Json>> start(Json item, bool wait = false, Json mods = Json::object()) {
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        auto future = promise->get_future();
        execute_item(context, std::move(item), std::move(mods), wait,
                     [promise](Result<Json> outcome) { promise->set_value(std::move(outcome)); });
        return future;
    }
    static Result<Json> outcome(std::future<Result<Json>>& future) {
        if (future.wait_for(real_limit) != std::future_status::ready) {
            return fail("the run did not end");
        }
        return future.get();
    }

    test::LogCapture log;
    test::TempDir folder;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(true);
    platform::Runtime runtime{2};
    std::shared_ptr<plugins::BridgeState> bridge =
        std::make_shared<plugins::BridgeState>(runtime, clock);
    std::shared_ptr<LauncherCore> core;
    platform::Window window;
    RunContext context;
    FakePlugin plugin;
};

TEST_F(RunItemTest, SendsTheExecFrameWithSortedKeysAndAnswersThePluginsResult) {
    connect();
    Json item = parse(R"({"name":"Gaussian Blur","kind":"videoEffect","id":"fx:1","extra":[1]})");
    auto run = start(item, false, parse(R"({"shift":true,"alt":false,"ctrl":false})"));
    Json frame = plugin.next_frame();
    ASSERT_TRUE(frame.is_object());
    EXPECT_EQ(to_compact_json(frame),
              fmt::format(R"({{"action":{{"item":{{"extra":[1],"id":"fx:1","kind":"videoEffect",)"
                          R"("name":"Gaussian Blur"}},"kind":"apply","mods":{{"alt":false,)"
                          R"("ctrl":false,"shift":true}}}},"id":{},"type":"exec"}})",
                          frame["id"].get<uint64_t>()));
    answer(frame, parse(R"({"type":"result","id":0,"ok":true,"applied":3})"));
    auto result = outcome(run);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["applied"], 3);
    EXPECT_THAT(log.lines(),
                testing::Contains(testing::StartsWith("exec Gaussian Blur: {\"applied\":3")));
}

TEST_F(RunItemTest, NeedsFolderMakesTheFolderAndResendsOnce) {
    connect();
    auto target = folder.path() / "frames" / "today";
    std::string target_text = path_to_utf8(target);
    auto run = start(parse(R"({"kind":"command","matchName":"exportFrame","name":"Export",)"
                           R"("options":"not an object"})"));
    Json first = plugin.next_frame();
    answer(first, Json{{"ok", true}, {"applied", 0}, {"needsFolder", target_text}});
    Json second = plugin.next_frame();
    ASSERT_TRUE(second.is_object());
    EXPECT_TRUE(std::filesystem::is_directory(target));
    EXPECT_EQ(second["action"]["item"]["options"], (Json{{"folderReady", target_text}}));
    // A second needsFolder is the outcome as it stands.
    answer(second, Json{{"ok", true}, {"applied", 1}, {"needsFolder", target_text + "/x"}});
    auto result = outcome(run);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["applied"], 1);
    EXPECT_FALSE(std::filesystem::exists(target / "x"));
}

TEST_F(RunItemTest, NeedsFolderRefusesPathsThatAreNotAPlainAbsoluteFolder) {
    connect();
    std::ofstream(folder.path() / "file") << "x";
    for (std::string bad :
         {std::string("relative/frames"), path_to_utf8(folder.path()) + "/a/../../escape",
          path_to_utf8(folder.path() / "file")}) {
        SCOPED_TRACE(bad);
        auto run = start(Json{{"kind", "command"}, {"name", "Export"}});
        answer(plugin.next_frame(), Json{{"ok", true}, {"applied", 0}, {"needsFolder", bad}});
        auto result = outcome(run);
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error(), testing::StartsWith("cannot make " + bad + ": "));
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path().parent_path() / "escape"));
    EXPECT_FALSE(std::filesystem::exists("relative"));
    EXPECT_THAT(log.lines(), testing::Contains("needsFolder relative/frames refused: not an "
                                               "absolute folder"));
}

TEST_F(RunItemTest, FollowUpRenamesOnlyTheDoubledExtensionOfThatFile) {
    connect();
    auto dir = folder.path();
    std::ofstream(dir / "a.png.png") << "image";
    std::ofstream(dir / "keep.txt.txt") << "other";
    std::filesystem::create_directory(dir / "d.png.png");
    auto run = start(Json{{"kind", "command"}, {"name", "Export"}});
    Json follow_ups = Json::array(
        {Json{{"renameDoubleExtension", path_to_utf8(dir / "a.png")}}, Json{{"other", 1}},
         Json{{"renameDoubleExtension", path_to_utf8(dir / "noext")}},
         Json{{"renameDoubleExtension", path_to_utf8(dir / "d.png")}},
         Json{{"renameDoubleExtension", "keep.txt"}},
         Json{{"renameDoubleExtension", path_to_utf8(dir) + "/sub/../keep.txt"}}});
    answer(plugin.next_frame(), Json{{"ok", true}, {"applied", 1}, {"followUps", follow_ups}});
    auto result = outcome(run);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_file(dir / "a.png").value_or(""), "image");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.png.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "keep.txt.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "d.png.png"));
    auto lines = log.lines();
    EXPECT_THAT(lines, testing::Contains("rename keep.txt refused: not an absolute file"));
    EXPECT_THAT(lines, testing::Contains("rename " + path_to_utf8(dir / "d.png.png") +
                                         " refused: not a file"));
}

TEST_F(RunItemTest, BridgeErrorsAreRunErrorsWithTheirLogLines) {
    auto run = start(Json{{"kind", "clip"}, {"name", "Nest"}});
    auto result = outcome(run);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no Premiere plugin connected");
    EXPECT_THAT(log.lines(), ElementsAre("exec Nest failed: no Premiere plugin connected"));
}

#ifndef _WIN32
// These act on the stand-in desktop's host window.
TEST_F(RunItemTest, AgentKindsAndTheirOutcomes) {
    struct Case {
        Json item;
        bool wait;
        std::string outcome; // compact ExecResult or "error: ..."
        std::vector<std::string> log;
    };
    std::vector<Case> cases = {
        {parse(R"({"kind":"menu","name":"Undo","matchName":"201"})"),
         false,
         R"({"applied":1,"ok":true})",
         {"menu Undo (201): sent"}},
        {parse(R"({"kind":"menu","matchName":"0"})"),
         false,
         R"({"applied":0,"ok":false})",
         {"menu ? (0): failed"}},
        {parse(R"({"kind":"menu","name":"M","matchName":"12a"})"),
         false,
         R"({"applied":0,"ok":false})",
         {"menu M (12a): failed"}},
        {parse(R"({"kind":"menu","name":"M","matchName":"4294967296"})"),
         false,
         R"({"applied":0,"ok":false})",
         {"menu M (4294967296): failed"}},
        {parse("{\"kind\":\"menu\",\"name\":\"E\",\"matchName\":\"Edit\\u001f301\"}"),
         false,
         R"({"applied":0,"ok":false})",
         {"menu E (Edit \xE2\x80\xBA 301): failed"}},
        {parse(R"({"kind":"allowPresets"})"),
         false,
         R"({"applied":0,"error":"only the user can turn on presets, in the bar","ok":false})",
         {}},
        {parse(R"({"kind":"keys","matchName":"Ctrl+"})"), false, "error: not a key press", {}},
        {parse(R"({"kind":"keys"})"), false, "error: not a key press", {}},
        {parse(R"({"kind":"preset","matchName":"p1"})"), false, "error: preset not found", {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(to_compact_json(c.item));
        test::LogCapture case_log;
        auto run = start(c.item, c.wait);
        auto result = outcome(run);
        EXPECT_EQ(result ? to_compact_json(*result) : "error: " + result.error(), c.outcome);
        EXPECT_EQ(case_log.lines(), c.log);
    }
    EXPECT_THAT(platform::stand_in::posted_menu_commands(window), ElementsAre(201u));
}

TEST_F(RunItemTest, MenuStepOfACustomCommandIsSentWithTheTenMinuteWait) {
    auto run = start(parse(R"({"kind":"menu","name":"Undo","matchName":"+201"})"), true);
    ASSERT_TRUE(outcome(run));
    EXPECT_TRUE(platform::stand_in::posted_menu_commands(window).empty());
    auto sent = platform::stand_in::sent_menu_commands(window);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 201u);
    EXPECT_EQ(sent[0].timeout, std::chrono::minutes(10));
    EXPECT_FALSE(sent[0].pending);
}

TEST_F(RunItemTest, KeysItemInjectsItsChord) {
    auto run = start(parse(R"({"kind":"keys","matchName":"Ctrl+Shift+K"})"));
    auto result = outcome(run);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["ok"], true);
    auto batches = platform::stand_in::injected_batches();
    ASSERT_FALSE(batches.empty());
    EXPECT_THAT(log.lines(), testing::Contains("press Ctrl+Shift+K: sent"));
}

#endif

TEST_F(RunItemTest, WaitItemPausesOnTheClockAtMostAMinute) {
    for (auto [text, ms] : std::vector<std::pair<Json, int64_t>>{{"70000", 60000},
                                                                 {"+250", 250},
                                                                 {"9223372036854775808", 60000},
                                                                 {"18446744073709551615", 60000},
                                                                 {"18446744073709551616", 0},
                                                                 {"abc", 0},
                                                                 {"-5", 0},
                                                                 {"", 0},
                                                                 {nullptr, 0}}) {
        SCOPED_TRACE(text.dump());
        Json item = {{"kind", "wait"}};
        if (!text.is_null()) {
            item["matchName"] = text;
        }
        auto run = start(item);
        if (ms > 0) {
            clock->advance(std::chrono::milliseconds(ms - 1));
            // Nothing yet: the pause is not over one millisecond early.
            EXPECT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        }
        clock->advance(std::chrono::milliseconds(ms > 0 ? 1 : 0));
        auto result = outcome(run);
        ASSERT_TRUE(result);
        EXPECT_EQ(to_compact_json(*result), R"({"applied":1,"ok":true})");
    }
}

TEST(RunItemPure, ItemHostApp) {
    auto none = std::optional<HostApp>{};
    std::vector<std::pair<std::string, std::optional<HostApp>>> cases = {
        {R"({"kind":"removeEffect","effectKind":"effect"})", HostApp::AfterEffects},
        {R"({"kind":"removeEffect"})", none},
        {R"({"kind":"menu","id":"menu:aeft:2004"})", HostApp::AfterEffects},
        {R"({"kind":"menu","id":"menu:2004"})", HostApp::Premiere},
        {R"({"kind":"param","matchName":"volume"})", HostApp::Premiere},
        {R"({"kind":"param","matchName":"opacity"})", none},
        {R"({"kind":"userCommand"})", none},
        {R"({"kind":"comp"})", HostApp::AfterEffects},
        {R"({"kind":"preset"})", HostApp::Premiere},
        {R"({})", none},
    };
    for (const auto& [item, host] : cases) {
        EXPECT_EQ(item_host_app(parse(item)), host) << item;
    }
}

TEST(RunItemPure, DoubledExtension) {
    EXPECT_EQ(doubled_extension(path_from_utf8("/out/shot.png")), "png");
    EXPECT_EQ(doubled_extension(path_from_utf8("/out/shot")), std::nullopt);
    EXPECT_EQ(doubled_extension(path_from_utf8("/out/.png")), std::nullopt);
    EXPECT_EQ(doubled_extension(path_from_utf8("..")), std::nullopt);
    EXPECT_EQ(doubled_extension(path_from_utf8("/out/shot.")), std::nullopt);
}

TEST(RunItemPure, ToastSettingsAreClamped) {
    struct Case {
        std::string section;
        bool enabled;
        double opacity;
        double size;
    };
    for (const auto& c : std::vector<Case>{
             {R"({})", true, 85, 100},
             {R"({"toast":{"opacity":20,"size":50}})", true, 40, 75},
             {R"({"toast":{"opacity":250,"size":300,"enabled":false}})", false, 100, 150},
             {R"({"toast":{"opacity":"x","size":null,"enabled":"no"}})", true, 85, 100},
             {R"({"toast":{"opacity":62.5}})", true, 62.5, 100},
         }) {
        auto settings = read_toast_settings(parse(c.section));
        EXPECT_EQ(settings.enabled, c.enabled) << c.section;
        EXPECT_EQ(settings.opacity, c.opacity) << c.section;
        EXPECT_EQ(settings.size, c.size) << c.section;
    }
}

} // namespace

namespace {

class CustomCommandTest : public RunItemTest {
protected:
    void store(Json commands) {
        context.launcher_section = [commands] { return Json{{"commands", commands}}; };
    }
    Result<Json> run_command(const std::string& id) {
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        auto future = promise->get_future();
        run_bar_item(context, Json{{"kind", "userCommand"}, {"matchName", id}}, Json::object(),
                     [promise](Result<Json> outcome) { promise->set_value(std::move(outcome)); });
        return outcome(future);
    }
};

TEST_F(CustomCommandTest, UnknownCommandAndEmptySteps) {
    store(parse(R"([7,{"id":"c2","name":" x ","steps":[]},{"id":"c2","steps":[1]}])"));
    auto missing = run_command("c9");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no custom command c9");
    auto empty = run_command("c2");
    ASSERT_TRUE(empty);
    EXPECT_EQ(to_compact_json(*empty), R"({"applied":0,"ok":true})");
    EXPECT_THAT(log.lines(), ElementsAre("command  x : 0 steps"));
}

#ifndef _WIN32
TEST_F(CustomCommandTest, AFailedStepStopsUnlessItCarriesOn) {
    const std::string undo = R"({"item":{"kind":"menu","name":"Undo","matchName":"201"}})";
    const std::string nested = R"({"item":{"kind":"userCommand","matchName":"c1"}})";
    struct Case {
        std::string continue_on_fail;
        std::string outcome;
        std::vector<std::string> log;
        size_t sent;
    };
    for (
        const auto& c : std::vector<Case>{
            {"",
             R"({"applied":1,"error":"step 4 failed: only the user can turn on presets, in the bar","ok":false})",
             {"command Mix: 5 steps", "menu Undo (201): sent",
              "command Mix: step 4 failed (only the user can turn on presets, in the bar), "
              "stopping"},
             1},
            {R"(,"continueOnFail":"true")", "", {}, 1},
            {R"(,"continueOnFail":true)",
             R"({"applied":2,"ok":true})",
             {"command Mix: 5 steps", "menu Undo (201): sent",
              "command Mix: step 4 failed (only the user can turn on presets, in the bar), "
              "carrying on",
              "menu Undo (201): sent"},
             2},
        }) {
        SCOPED_TRACE(c.continue_on_fail);
        platform::stand_in::reset_desktop();
        window = *platform::stand_in::add_host_window("premiere");
        context.target.window = window;
        store(parse(R"([{"id":"c1","name":"Mix","steps":[)" + undo + "," + nested + R"(,"x",)" +
                    R"({"item":{"kind":"allowPresets"})" + c.continue_on_fail + "}," + undo +
                    "]}]"));
        test::LogCapture case_log;
        auto result = run_command("c1");
        ASSERT_TRUE(result);
        if (!c.outcome.empty()) {
            EXPECT_EQ(to_compact_json(*result), c.outcome);
            EXPECT_EQ(case_log.lines(), c.log);
        } else {
            EXPECT_EQ((*result)["ok"], false);
        }
        // Menu steps wait for the host rather than being posted.
        EXPECT_EQ(platform::stand_in::sent_menu_commands(window).size(), c.sent);
    }
}
#endif

// A menu step or a chord that cannot wait its turn on the host (here: no thread can be had)
// fails its run with why, which the toast, the bar and the MCP tool show as it stands.
TEST_F(CustomCommandTest, AStepThatCannotWaitForTheHostFailsWithWhy) {
    LauncherCoreOptions options;
    options.blocking = std::make_shared<core::BlockingCalls>(
        core::BlockingCalls::Limits{}, [](std::function<void()>) -> Result<std::thread> {
            return fail("Resource temporarily unavailable");
        });
    context.core = std::make_shared<LauncherCore>(bridge, std::move(options));
    const std::string why =
        "cannot wait for Premiere: no thread to wait on (Resource temporarily unavailable)";
    store(parse(R"([{"id":"c1","name":"Open","steps":[
        {"item":{"kind":"menu","name":"Undo","matchName":"201"}}]}])"));
    auto command = run_command("c1");
    ASSERT_TRUE(command);
    EXPECT_EQ(*command, exec_result(false, 0, "step 1 failed: " + why));
    auto keys = start(parse(R"({"kind":"keys","matchName":"Ctrl+K"})"));
    auto pressed = outcome(keys);
    ASSERT_FALSE(pressed);
    EXPECT_EQ(pressed.error(), why);
    EXPECT_THAT(log.lines(), ElementsAre("command Open: 1 steps", "menu Undo (201) failed: " + why,
                                         "command Open: step 1 failed (" + why + "), stopping",
                                         "press Ctrl+K failed: " + why));
}

TEST_F(CustomCommandTest, EveryStepGoesToTheHostTargetedWhenTheRunStarted) {
    connect();
    LauncherTarget target;
    target.set_target(HostApp::Premiere, window);
    Launcher launcher{core, nullptr, std::shared_ptr<LauncherTarget>(&target, [](auto*) {}),
                      nullptr};
    context = run_context(launcher);
    store(parse(R"([{"id":"c1","name":"Two","steps":[{"item":{"kind":"clip","name":"A"}},)"
                R"({"item":{"kind":"clip","name":"B"}}]}])"));
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    run_bar_item(context, parse(R"({"kind":"userCommand","matchName":"c1"})"), Json::object(),
                 [promise](Result<Json> outcome) { promise->set_value(std::move(outcome)); });
    Json first = plugin.next_frame();
    // The user opens the bar over the other host while the command runs.
    target.set_target(HostApp::AfterEffects, platform::Window{});
    answer(first, Json{{"ok", true}, {"applied", 1}});
    Json second = plugin.next_frame();
    ASSERT_TRUE(second.is_object());
    EXPECT_EQ(second["action"]["item"]["name"], "B");
    answer(second, Json{{"ok", true}, {"applied", 1}});
    auto result = outcome(future);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(to_compact_json(*result), R"({"applied":2,"ok":true})");
}

// Names from the index or the settings, and what the plug-in answers, each in the lines of a
// run: quoted, so that none of them ends its line and starts one of its own.
TEST_F(CustomCommandTest, OutsideTextStaysOnItsLogLine) {
    connect();
    const std::string& hostile = test::hostile_text;
    const Json answer_note{{"ok", true}, {"applied", 1}, {"note", hostile}};
    // Runs `item`, answering its exec with `reply` when there is one.
    auto run = [&](Json item, std::optional<Json> reply) {
        auto future = start(std::move(item));
        if (reply) {
            answer(plugin.next_frame(), *reply);
        }
        (void)outcome(future);
    };
    auto command = [&](Json steps, std::optional<Json> reply) {
        store(Json::array({Json{{"id", "c1"}, {"name", hostile}, {"steps", steps}}}));
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        auto future = promise->get_future();
        run_bar_item(context, Json{{"kind", "userCommand"}, {"matchName", "c1"}}, Json::object(),
                     [promise](Result<Json> outcome) { promise->set_value(std::move(outcome)); });
        if (reply) {
            answer(plugin.next_frame(), *reply);
        }
        (void)outcome(future);
    };
    const Json plugin_step = Json::array({Json{{"item", {{"kind", "clip"}, {"name", "Nest"}}}}});
    struct Case {
        std::string what;
        std::function<void()> run;
        std::string quoted;
    };
    const Case cases[] = {
        {"an item's name",
         [&] {
             run(Json{{"kind", "clip"}, {"name", hostile}}, answer_note);
         },
         "exec " + platform::log_text(hostile) + ": "},
        {"a plug-in's answer",
         [&] {
             run(Json{{"kind", "clip"}, {"name", "Nest"}}, answer_note);
         },
         platform::log_text(
             to_compact_json(Json{{"applied", 1}, {"note", hostile}, {"ok", true}}))},
        {"a plug-in's folder in a run error",
         [&] {
             run(Json{{"kind", "clip"}, {"name", "Nest"}},
                 Json{{"ok", true}, {"applied", 0}, {"needsFolder", hostile}});
         },
         "exec Nest failed: " +
             platform::log_text("cannot make " + hostile + ": not an absolute folder")},
        {"a menu item's name and command",
         [&] {
             run(Json{{"kind", "menu"}, {"name", hostile}, {"matchName", hostile}}, {});
         },
         "menu " + platform::log_text(hostile) + " (" + platform::log_text(hostile) + ")"},
        {"a custom command's name",
         [&] {
             command(Json::array({Json{{"item", {{"kind", "allowPresets"}}}}}), {});
         },
         "command " + platform::log_text(hostile) + ": step 1 failed"},
        {"a plug-in's error text in a step's result",
         [&] {
             command(plugin_step, Json{{"ok", false}, {"error", hostile}});
         },
         "step 1 failed (" + platform::log_text(hostile) + "), stopping"},
        {"the system's words when no thread can wait on the host",
         [&] {
             LauncherCoreOptions options;
             options.blocking = std::make_shared<core::BlockingCalls>(
                 core::BlockingCalls::Limits{},
                 [&](std::function<void()>) -> Result<std::thread> { return fail(hostile); });
             auto kept = std::exchange(context.core,
                                       std::make_shared<LauncherCore>(bridge, std::move(options)));
             run(Json{{"kind", "keys"}, {"matchName", "Ctrl+K"}}, {});
             context.core = kept;
         },
         "press Ctrl+K failed: " +
             platform::log_text("cannot wait for Premiere: no thread to wait on (" + hostile +
                                ")")},
    };
    for (const auto& c : cases) {
        test::LogCapture case_log;
        c.run();
        EXPECT_TRUE(case_log.kept_on_its_line(c.quoted)) << c.what;
    }
}

} // namespace

namespace {

TEST(ToastPure, PlacementGoldenPositions) {
    const platform::ScreenRect host{0, 0, 1920, 1080};
    struct Case {
        std::string position;
        double scale;
        shell::Point at;
        shell::Size size;
    };
    for (const auto& c : std::vector<Case>{
             {"top", 1, {810, 64}, {300, 40}},
             {"whatever", 1, {810, 64}, {300, 40}},
             {"topRight", 1, {1596, 64}, {300, 40}},
             {"topLeft", 1, {24, 64}, {300, 40}},
             {"bottomLeft", 1, {24, 1000}, {300, 40}},
             {"bottomRight", 1, {1596, 1000}, {300, 40}},
             {"bottom", 1, {810, 1000}, {300, 40}},
             {"centre", 1, {810, 520}, {300, 40}},
             {"center", 1, {810, 520}, {300, 40}},
             {"top", 1.5, {735, 96}, {450, 60}},
             {"bottomRight", 1.5, {1434, 960}, {450, 60}},
         }) {
        auto placed = place_toast(host, c.scale, 300, 40, c.position);
        EXPECT_EQ(placed.position, c.at) << c.position << " " << c.scale;
        EXPECT_EQ(placed.size, c.size) << c.position << " " << c.scale;
    }
    // A host window away from the origin.
    EXPECT_EQ(place_toast({100, 200, 1100, 900}, 1, 300, 40, "top").position,
              (shell::Point{450, 264}));
}

TEST(ToastPure, PayloadsAndWhetherAResultIsShown) {
    auto settings = read_toast_settings(parse(R"({"toast":{"duration":0,"opacity":20}})"));
    Json payload = item_toast_payload(
        4, parse(R"({"kind":"videoEffect","name":"Gaussian Blur","id":"x","matchName":"m"})"),
        parse(R"({"ok":true,"applied":3})"), HostApp::AfterEffects, settings);
    EXPECT_EQ(to_compact_json(payload),
              R"({"app":"aeft","duration":1.0,"item":{"kind":"videoEffect","matchName":"m",)"
              R"("name":"Gaussian Blur","value":null},"opacity":40.0,"result":{"applied":3,)"
              R"("ok":true},"seq":4,"size":100.0})");
    EXPECT_EQ(read_toast_settings(parse(R"({"toast":{"duration":30}})")).duration, 10);
    EXPECT_EQ(to_compact_json(waiting_toast_payload(5, HostApp::Premiere,
                                                    parse(R"({"name":"Blur"})"), ToastSettings{})),
              "{\"duration\":180.0,\"opacity\":85.0,\"seq\":5,\"size\":100.0,\"text\":\"Waiting "
              "for Premiere\xE2\x80\xA6 Blur will go through when it\xE2\x80\x99s free\"}");
    // The update notice stays at least 5 seconds, and at most 10, whatever the setting.
    ToastSettings brief;
    brief.duration = 2;
    EXPECT_EQ(to_compact_json(notice_toast_payload(6, "Zilk updated to 1.5.0", brief)),
              R"({"duration":5.0,"opacity":85.0,"seq":6,"size":100.0,)"
              R"("text":"Zilk updated to 1.5.0"})");
    ToastSettings slow;
    slow.duration = 10;
    EXPECT_EQ(notice_toast_payload(7, "x", slow)["duration"], 10.0);
    EXPECT_EQ(toast_result(fail("plugin did not answer")),
              parse(R"({"ok":false,"error":"plugin did not answer"})"));

    ToastSettings quiet;
    quiet.failures = false;
    ToastSettings off;
    off.enabled = false;
    struct Case {
        std::string result;
        bool shown;
        bool shown_quiet;
    };
    for (const auto& c : std::vector<Case>{{R"({"ok":true,"applied":2})", true, true},
                                           {R"({"applied":1})", true, true},
                                           {R"({"ok":true,"applied":0})", true, false},
                                           {R"({"ok":false,"applied":2})", true, false},
                                           {R"({"ok":true,"applied":1.0})", true, false}}) {
        EXPECT_EQ(result_toast_wanted(ToastSettings{}, parse(c.result)), c.shown) << c.result;
        EXPECT_EQ(result_toast_wanted(quiet, parse(c.result)), c.shown_quiet) << c.result;
        EXPECT_FALSE(result_toast_wanted(off, parse(c.result))) << c.result;
    }
}

// The bar hides before the run acts on the host, and the use is in the usage file by the
// time the command answers.
TEST_F(CustomCommandTest, BarExecuteHidesTheBarFirstAndHasSavedTheUseWhenItAnswers) {
    connect();
    Launcher launcher{
        core,
        std::make_shared<UsageStore>(folder.path() / "usage.json", [] { return std::uint64_t{5}; }),
        std::make_shared<LauncherTarget>(), nullptr};
    launcher.target->set_target(HostApp::Premiere, window);
    std::promise<void> ended;
    RunToasts toasts;
    toasts.show = [](const Json&) {};
    toasts.result = [&ended](const RunTarget&, const Json&, const Result<Json>&) {
        ended.set_value();
    };
    std::vector<std::string> seen;
    bar_execute(
        launcher, parse(R"({"id":"fx:1","kind":"videoEffect","name":"Blur"})"), Json::object(),
        false, toasts,
        [&](Result<Json> answer) {
            EXPECT_EQ(answer, Json(nullptr));
            seen.push_back("answered: " + read_file(folder.path() / "usage.json").value_or(""));
        },
        [&] {
            seen.push_back(fmt::format("hidden, {} frames queued", plugin.sink->take_all().size()));
        });
    EXPECT_THAT(
        seen, ElementsAre("hidden, 0 frames queued", R"(answered: {"fx:1":{"count":1,"last":5}})"));
    Json frame = plugin.next_frame();
    EXPECT_EQ(frame["action"]["item"]["id"], "fx:1");
    EXPECT_EQ(launcher.usage->table().at("fx:1").count, 1u);
    // The run ends, and the waiting toast's time passes, so that nothing holds the run.
    answer(frame, Json{{"ok", true}, {"applied", 1}});
    ASSERT_EQ(ended.get_future().wait_for(real_limit), std::future_status::ready);
    clock->advance(std::chrono::seconds(3));
}

TEST_F(CustomCommandTest, TheResultToastNamesTheHostTheRunWentTo) {
    connect();
    LauncherTarget target;
    target.set_target(HostApp::Premiere, window);
    Launcher launcher{core, nullptr, std::shared_ptr<LauncherTarget>(&target, [](auto*) {}),
                      nullptr};
    std::promise<RunTarget> shown;
    RunToasts toasts;
    toasts.show = [](const Json&) {};
    toasts.result = [&shown](const RunTarget& run, const Json&, const Result<Json>&) {
        shown.set_value(run);
    };
    run_bar_execute_task(launcher, parse(R"({"kind":"clip","name":"A"})"), Json::object(), toasts);
    Json frame = plugin.next_frame();
    target.set_target(HostApp::AfterEffects, platform::Window{});
    answer(frame, Json{{"ok", true}, {"applied", 1}});
    auto future = shown.get_future();
    ASSERT_EQ(future.wait_for(real_limit), std::future_status::ready);
    EXPECT_EQ(future.get().app, HostApp::Premiere);
    // The waiting toast's time passes after the run ended: nothing is shown (the Launcher here
    // has no settings to read).
    clock->advance(std::chrono::seconds(3));
}

TEST_F(CustomCommandTest, ARunLongerThanTwoAndAHalfSecondsShowsTheWaitingToastOnce) {
    connect();
    auto settings_file = folder.path() / "settings.json";
    ASSERT_TRUE(write_file(settings_file, R"({"launcher":{"toast":{"opacity":20,"size":300}}})"));
    Launcher launcher{
        core, nullptr, std::make_shared<LauncherTarget>(),
        std::make_shared<core::SettingsStore>([settings_file] { return settings_file; })};
    launcher.target->set_target(HostApp::Premiere, window);
    std::mutex lock;
    std::vector<Json> shown;
    std::promise<void> ended;
    RunToasts toasts;
    toasts.show = [&](const Json& payload) {
        std::lock_guard guard(lock);
        shown.push_back(payload);
    };
    toasts.result = [&](const RunTarget&, const Json&, const Result<Json>&) { ended.set_value(); };
    run_bar_execute_task(launcher, parse(R"({"kind":"clip","name":"Slow"})"), Json::object(),
                         toasts);
    Json frame = plugin.next_frame();
    clock->advance(std::chrono::milliseconds(2499));
    clock->advance(std::chrono::milliseconds(1));
    // The toast is sent from the runtime, and the log line after it.
    auto limit = std::chrono::steady_clock::now() + real_limit;
    while (log.lines().empty() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
    }
    answer(frame, Json{{"ok", true}, {"applied", 1}});
    ASSERT_EQ(ended.get_future().wait_for(real_limit), std::future_status::ready);
    clock->advance(std::chrono::seconds(5));
    std::lock_guard guard(lock);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(to_compact_json(shown[0]),
              "{\"duration\":180.0,\"opacity\":40.0,\"seq\":1,\"size\":150.0,\"text\":\"Waiting "
              "for Premiere\xE2\x80\xA6 Slow will go through when it\xE2\x80\x99s free\"}");
    EXPECT_EQ(launcher.target->toast_anchor(), window);
    EXPECT_THAT(log.lines(), testing::Contains(testing::StartsWith("waiting for Premiere: ")));
}

} // namespace

namespace {

// The waiting toast falls due just as the run's answer comes in: both wait in line for the
// runtime's one thread, the answer first. The result toast must be the newest all the same.
TEST(WaitingToast, AResultThatEndsTheRunAsTheWaitingToastIsDueStaysTheNewest) {
    test::LogCapture log;
    test::TempDir folder;
    auto clock = std::make_shared<ManualClock>(true);
    platform::Runtime runtime{1};
    auto bridge = std::make_shared<plugins::BridgeState>(runtime, clock);
    auto core = std::make_shared<LauncherCore>(bridge, LauncherCoreOptions{});
    bridge->register_plugin_handler("zilk.launcher", core);
    FakePlugin plugin;
    bridge->insert_connection(7,
                              {"zilk.launcher", "uxp", "25.6", plugin.queue, 2, HostApp::Premiere});
    Launcher launcher{core, nullptr, std::make_shared<LauncherTarget>(),
                      std::make_shared<core::SettingsStore>(
                          [&folder] { return folder.path() / "settings.json"; })};

    std::mutex lock;
    std::vector<std::string> toasts; // in the order sent, each with its number
    std::promise<void> ended;
    RunToasts sink;
    sink.show = [&](const Json& payload) {
        std::lock_guard guard(lock);
        toasts.push_back(fmt::format("waiting {}", payload["seq"].get<uint64_t>()));
    };
    sink.result = [&](const RunTarget&, const Json&, const Result<Json>&) {
        // As the result toast does: it takes the next number when it is built.
        uint64_t seq = launcher.target->next_toast_seq();
        std::lock_guard guard(lock);
        toasts.push_back(fmt::format("result {}", seq));
        ended.set_value();
    };
    run_bar_execute_task(launcher, parse(R"({"kind":"clip","name":"Slow"})"), Json::object(), sink);
    Json frame = plugin.next_frame();
    ASSERT_TRUE(frame.is_object());

    std::promise<void> release;
    runtime.post([held = release.get_future().share()] { held.wait(); });
    ASSERT_TRUE(
        bridge->deliver_answer(7, frame["id"].get<uint64_t>(), Json{{"ok", true}, {"applied", 1}}));
    clock->advance(waiting_toast_delay);
    release.set_value();
    ASSERT_EQ(ended.get_future().wait_for(real_limit), std::future_status::ready);
    // A round trip through the runtime's thread: whatever the timer handed it has run.
    std::promise<void> drained;
    runtime.post([&drained] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(real_limit), std::future_status::ready);

    std::lock_guard guard(lock);
    EXPECT_THAT(toasts, ElementsAre("result 1"));
    EXPECT_EQ(launcher.target->toast_seq(), 1u);
    EXPECT_THAT(log.lines(), testing::Contains(testing::StartsWith("waiting for Premiere: ")));
    bridge->register_plugin_handler("zilk.launcher", nullptr);
}

} // namespace
