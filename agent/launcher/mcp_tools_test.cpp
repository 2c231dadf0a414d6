#include "agent/core/pool_line.hpp"
#include "agent/launcher/mcp_catalog.hpp"
#include "agent/launcher/mcp_protocol.hpp"
#include "agent/launcher/mcp_tools.hpp"
#include "agent/plugins/recording_sink.hpp"

#include "base/files.hpp"
#include "base/test_support.hpp"
#include "base/unicode_case.hpp"
#include "base/utf.hpp"
#include "platform/log_capture.hpp"
#ifndef _WIN32
#include "platform/stand_in.hpp"
#endif

#include <atomic>
#include <fmt/format.h>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <thread>

using namespace zilk;
using namespace zilk::launcher;

namespace {

// `text` `count` times over.
std::string times(std::string_view text, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

Json parse(std::string_view text) {
    return parse_json(text).value();
}

// An outcome as a test compares it: "ok: " and the answer, or the error. A test that expects
// an error and meets an answer (or the other way round) fails under its own name, never by
// reading what the outcome does not hold.
std::string outcome_text(const Result<Json>& outcome) {
    return outcome ? "ok: " + to_compact_json(*outcome) : outcome.error();
}

std::vector<std::string> names(const std::vector<Json>& entries) {
    std::vector<std::string> found;
    for (const auto& e : entries) {
        found.push_back(e["name"].get<std::string>());
    }
    return found;
}

class McpToolsTest : public testing::Test {
protected:
    McpToolsTest() {
#ifndef _WIN32
        platform::stand_in::reset_desktop();
#endif
        LauncherCoreOptions options;
        options.log = [](std::string_view) {};
        core = std::make_shared<LauncherCore>(bridge, options);
        bridge->register_plugin_handler("zilk.launcher", core);
        context.launcher = Launcher{core, nullptr, std::make_shared<LauncherTarget>(), settings};
        context.now_ms = [] { return int64_t{1700000000000}; };
        context.id_suffix = mcp_tool_context(context.launcher).id_suffix;
    }
    ~McpToolsTest() override {
        bridge->register_plugin_handler("zilk.launcher", nullptr);
#ifndef _WIN32
        platform::stand_in::reset_desktop();
#endif
    }

    // A Launcher plug-in of the host, with its index.
    void connect(HostApp app, uint64_t id, std::string_view items = "[]") {
        bridge->insert_connection(id, {"zilk.launcher", "uxp", "25.6", queue, 2, app});
        core->message(id, parse(fmt::format(R"({{"type":"index","items":{}}})", items)));
    }

    // The call's outcome; the clock moves on meanwhile, past a search's wait for the project.
    Result<Json> call(const std::string& name, const Json& arguments,
                      McpClientGone gone = nullptr) {
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        auto future = promise->get_future();
        call_mcp_tool(
            context, name, arguments,
            [promise](Result<Json> outcome) { promise->set_value(std::move(outcome)); },
            std::move(gone));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > limit) {
                return fail("the call did not end");
            }
            clock->advance(project_index_wait);
        }
        return future.get();
    }

    // A table of calls, each with "ok" or the error it is to end with.
    struct Outcome {
        std::string what;
        std::string tool;
        Json arguments;
        std::string outcome; // "ok", or the error
    };
    void expect_outcomes(const std::vector<Outcome>& cases) {
        for (const auto& c : cases) {
            auto outcome = call(c.tool, c.arguments);
            EXPECT_EQ(outcome ? std::string("ok") : outcome.error(), c.outcome) << c.what;
        }
    }

    Result<Json> resolve(HostApp host, std::string_view id, Json value = nullptr,
                         Json options = nullptr) {
        return resolve_mcp_action(*core, settings->load_section("launcher"), host, id, value,
                                  options);
    }

    test::LogCapture log;
    test::TempDir folder;
    platform::Runtime runtime{2};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(true);
    std::shared_ptr<plugins::BridgeState> bridge =
        std::make_shared<plugins::BridgeState>(runtime, clock);
    std::shared_ptr<core::SettingsStore> settings = std::make_shared<core::SettingsStore>(
        [dir = folder.path()] { return dir / "settings.json"; }, [](std::string_view) {});
    std::shared_ptr<plugins::OutgoingQueue> queue = test::recording_queue();
    std::shared_ptr<LauncherCore> core;
    McpToolContext context;
};

constexpr std::string_view premiere_items = R"([
  {"id":"videoEffect:blur","kind":"videoEffect","name":"Gaussian Blur","matchName":"AE.ADBE Gaussian Blur 2"},
  {"id":"videoTransition:blinds","kind":"videoTransition","name":"3D Blinds","matchName":"AE.AE_Impact_3D_Blinds"},
  {"id":"videoTransition:other","kind":"videoTransition","name":"Odd One","matchName":"AE.Not_In_Table"},
  {"id":"clip:1","kind":"clip","name":"Gaussian Blur","matchName":"c1"}
])";

TEST_F(McpToolsTest, CataloguesPutBuiltinsBetweenHostItemsAndCustomCommands) {
    connect(HostApp::Premiere, 7, premiere_items);
    connect(HostApp::AfterEffects, 8,
            R"([{"id":"effect:glow","kind":"effect","name":"Glow","matchName":"ADBE Glo2"}])");
    core->set_menu_items(HostApp::Premiere, {{"menu:1", "menu", "Ripple Delete", "1", {}, {}},
                                             {"menu:2", "menu", "add marker", "2", {}, {}},
                                             {"menu:3", "menu", "Ripple Delete Gap", "3", {}, {}}});
    ASSERT_TRUE(settings->save("launcher", parse(R"({"commands":[
        {"id":"c1","name":"Soft Glow Look","steps":[]}]})")));

    auto after_effects =
        build_mcp_catalog(*core, settings->load_section("launcher"), HostApp::AfterEffects);
    EXPECT_THAT(names(after_effects),
                testing::ElementsAre("Glow", "Add Marker", "Remove All Effects", "Set Scale",
                                     "Set Opacity", "Set Rotation", "Soft Glow Look"));
    auto premiere = build_mcp_catalog(*core, settings->load_section("launcher"), HostApp::Premiere);
    EXPECT_THAT(names(premiere),
                testing::ElementsAre(
                    "Gaussian Blur", "Louver", "Odd One", "Gaussian Blur", "Ripple Delete Gap",
                    "Add Marker", "Remove All Effects", "Set Scale", "Set Opacity", "Set Rotation",
                    "Reset All Parameters", "Ripple Delete", "Delete (Leave Gap)", "Export Frame",
                    "Move Playhead", "Mute or Hide Tracks", "Set Volume", "Soft Glow Look"));
    EXPECT_EQ(premiere[16], parse(R"({"id":"param:volume","kind":"param","name":"Set Volume",
                                      "matchName":"volume","detail":"value: dB"})"));
    EXPECT_EQ(param_label_and_unit("Scale"), (std::pair<std::string, std::string>{"Value", ""}));
}

TEST_F(McpToolsTest, SearchScoresAndRanks) {
    const std::vector<Json> catalog = {
        parse(R"({"id":"clip:1","kind":"clip","name":"gaussian blur","matchName":"c"})"),
        parse(
            R"({"id":"v:1","kind":"videoEffect","name":"Gaussian Blur","matchName":"AE.ADBE Gaussian Blur 2"})"),
        parse(R"({"id":"u:1","kind":"userCommand","name":"Soft Glow Look","matchName":"c1"})"),
        parse(
            R"({"id":"clip:2","kind":"clip","name":"Interview take 01 b","detail":"soft glow","matchName":"x"})"),
        parse(R"({"id":"clip:3","kind":"clip","name":"Feathers","matchName":"x"})"),
        parse(R"({"id":"v:2","kind":"videoEffect","name":"Feathered Edge","matchName":"x"})"),
    };
    struct Case {
        std::string query;
        std::vector<std::string> kinds;
        std::vector<std::pair<std::string, int64_t>> scores; // id, score; in catalogue order
    };
    const std::vector<Case> cases = {
        {" Gaussian Blur ", {}, {{"clip:1", 69}, {"v:1", 103}}},
        // Inner white space stays as typed in the whole query: only the words match the name.
        {"gaussian   blur", {}, {{"clip:1", -1}, {"v:1", 33}}},
        {"soft glow", {}, {{"u:1", 67}, {"clip:2", -22}}},
        {"soft glow look", {}, {{"u:1", 107}}},
        {"feathers", {}, {{"clip:3", 69}}},
        {"feather", {}, {{"clip:3", 29}, {"v:2", 63}}},
        {"effect", {"videoEffect"}, {{"v:1", 13}, {"v:2", 13}}},
        {"gaussian blur", {"videoEffect", "clip", "videoEffect"}, {{"clip:1", 69}, {"v:1", 103}}},
        {"", {"VideoEffect"}, {}},
    };
    for (const auto& c : cases) {
        auto query = make_mcp_query(c.query, c.kinds);
        std::vector<std::pair<std::string, int64_t>> scored;
        for (const auto& entry : catalog) {
            if (auto score = match_mcp_item(entry, query)) {
                scored.emplace_back(entry["id"].get<std::string>(), *score);
            }
        }
        EXPECT_EQ(scored, c.scores) << c.query;
    }
    // Ranked by score; equal scores keep catalogue order.
    auto ranked = search_mcp_catalog(catalog, make_mcp_query("gaussian blur", {}), 200);
    EXPECT_THAT(names(ranked.results), testing::ElementsAre("Gaussian Blur", "gaussian blur"));
    auto found = search_mcp_catalog(catalog, make_mcp_query("feather", {}), 1);
    EXPECT_EQ(found.total, 2u);
    ASSERT_EQ(found.results.size(), 1u);
    EXPECT_EQ(found.results[0],
              parse(R"({"id":"v:2","kind":"videoEffect","name":"Feathered Edge"})"));
    // Words found only in the second name an effect is known by.
    EXPECT_TRUE(match_mcp_item(catalog[1], make_mcp_query("blur", {})));
    Json by_alt = parse(R"({"id":"v","kind":"videoEffect","name":"Zz","matchName":"x"})");
    auto tables = effect_name_tables().effect_alt_names;
    ASSERT_FALSE(tables.empty());
    by_alt["matchName"] = tables.begin()->first;
    auto alt_word = to_lower_full(tables.begin()->second);
    EXPECT_EQ(match_mcp_item(by_alt, make_mcp_query(alt_word, {})), 10 + 4 - 0);
}

// The catalogue a search uses is prepared once and kept, yet every search finds what the
// stores and the settings hold at its moment.
TEST_F(McpToolsTest, SearchesFollowTheCatalogueTheyAreMadeIn) {
    connect(HostApp::Premiere, 7, premiere_items);
    auto found = [&](std::string_view query) {
        auto request = read_search_request(Json{{"query", query}}, context.bounds);
        auto answer = search_actions_answer(context, request.value(), HostApp::Premiere);
        return names(answer["results"].get<std::vector<Json>>());
    };
    McpCatalogCache& kept = *context.catalogs;
    auto catalog = [&] {
        return kept
            .get(*core, read_custom_commands(settings->load_section("launcher")), HostApp::Premiere)
            .get();
    };
    EXPECT_THAT(found("glow"), testing::IsEmpty());
    const auto* first = catalog();
    EXPECT_EQ(catalog(), first) << "prepared again without a change";

    // The same items sent again keep what was prepared; other items do not.
    core->message(7, parse(fmt::format(R"({{"type":"index","items":{}}})", premiere_items)));
    EXPECT_EQ(catalog(), first);
    core->message(7, parse(R"({"type":"index","items":[
        {"kind":"videoEffect","name":"Glow","matchName":"glow"}]})"));
    EXPECT_THAT(found("glow"), testing::ElementsAre("Glow"));
    EXPECT_THAT(found("gaussian"), testing::IsEmpty());
    EXPECT_NE(catalog(), first);

    ASSERT_TRUE(settings->save("launcher", parse(R"({"commands":[
        {"id":"c1","name":"Soft Glow Look","steps":[]}]})")));
    EXPECT_THAT(found("glow"), testing::ElementsAre("Glow", "Soft Glow Look"));
    ASSERT_TRUE(settings->save("launcher", parse(R"({"commands":[
        {"id":"c1","name":"Bright Look","steps":[]}]})")));
    EXPECT_THAT(found("glow"), testing::ElementsAre("Glow"));

    core->set_menu_items(HostApp::Premiere, {{"menu:1", "menu", "Glow Window", "1", {}, {}}});
    EXPECT_THAT(found("glow"), testing::ElementsAre("Glow", "Glow Window"));
    bridge->remove_connection(7);
    core->disconnected(7);
    EXPECT_THAT(found("glow"), testing::ElementsAre("Glow Window"));
}

TEST_F(McpToolsTest, ResolvesActionIdsIntoRunItems) {
    connect(HostApp::Premiere, 7, R"([
      {"id":"videoEffect:blur","kind":"videoEffect","name":"Gaussian Blur","matchName":"blur","detail":"d","shortcut":"s"}])");
    struct Case {
        std::string id;
        Json value;
        std::string expected; // the item, or the error text
    };
    const std::vector<Case> cases = {
        {"wait:1500", nullptr,
         R"({"id":"wait:1500","kind":"wait","matchName":"1500","name":"Wait 1.5 s"})"},
        {"wait: +02000 ", nullptr,
         R"({"id":"wait:2000","kind":"wait","matchName":"2000","name":"Wait 2 s"})"},
        {"wait:0", nullptr, R"({"id":"wait:0","kind":"wait","matchName":"0","name":"Wait 0 s"})"},
        {"wait:", nullptr, "wait:: wait takes milliseconds"},
        {"wait:-5", nullptr, "wait:-5: wait takes milliseconds"},
        {"wait:+", nullptr, "wait:+: wait takes milliseconds"},
        {"wait:18446744073709551616", nullptr,
         "wait:18446744073709551616: wait takes milliseconds"},
        {"keys:ctrl+k", nullptr,
         R"({"id":"keys:Ctrl+K","kind":"keys","matchName":"Ctrl+K","name":"Press Ctrl+K"})"},
        {"keys:nonsense+", nullptr, "keys:nonsense+: not a key"},
        {"videoEffect:blur", " 3 ",
         R"({"id":"videoEffect:blur","kind":"videoEffect","matchName":"blur","name":"Gaussian Blur","value":"3"})"},
        {"videoEffect:blur", "  ",
         R"({"id":"videoEffect:blur","kind":"videoEffect","matchName":"blur","name":"Gaussian Blur"})"},
        {"param:scale", nullptr, "param:scale needs a value"},
        {"param:scale", true, "param:scale needs a value"},
        {"param:scale", "abc", "param:scale: abc isn't a number"},
        {"param:scale", "1e", "param:scale: 1e isn't a number"},
        {"param:scale", 110,
         R"({"id":"param:scale","kind":"param","matchName":"scale","name":"Set Scale to 110%","value":"110"})"},
        {"param:scale", 110.0,
         R"({"id":"param:scale","kind":"param","matchName":"scale","name":"Set Scale to 110.0%","value":"110.0"})"},
        {"param:rotation", "-Infinity",
         R"({"id":"param:rotation","kind":"param","matchName":"rotation","name":"Set Rotation to -Infinity°","value":"-Infinity"})"},
        {"param:volume", ".5e-1",
         R"({"id":"param:volume","kind":"param","matchName":"volume","name":"Set Volume to .5e-1 dB","value":".5e-1"})"},
        {"command:marker", "Intro",
         R"({"id":"command:marker","kind":"command","matchName":"marker","name":"Add Marker “Intro”","value":"Intro"})"},
        {"videoEffect:none", nullptr,
         "no action videoEffect:none in Premiere; search_actions lists what there is"},
    };
    for (const auto& c : cases) {
        auto item = resolve(HostApp::Premiere, c.id, c.value);
        std::string expected =
            c.expected.starts_with("{") ? to_compact_json(parse(c.expected)) : c.expected;
        EXPECT_EQ(item ? to_compact_json(*item) : item.error(), expected) << c.id;
    }
    auto with_options =
        resolve(HostApp::Premiere, "command:marker", nullptr, parse(R"({"colour":3})"));
    ASSERT_TRUE(with_options);
    EXPECT_EQ((*with_options)["options"], parse(R"({"colour":3})"));
    auto without_options = resolve(HostApp::Premiere, "command:marker", nullptr, "x");
    ASSERT_TRUE(without_options) << without_options.error();
    EXPECT_FALSE(without_options->contains("options"));
    // A pause or chord belongs to either host; a Premiere-only built-in does not.
    connect(HostApp::AfterEffects, 8);
    EXPECT_TRUE(resolve(HostApp::AfterEffects, "wait:1"));
    EXPECT_EQ(outcome_text(resolve(HostApp::AfterEffects, "command:rippleDelete")),
              "no action command:rippleDelete in After Effects; search_actions lists what there "
              "is");
}

TEST_F(McpToolsTest, ChoosesTheHost) {
    auto app = [&](Json argument) {
        auto host = resolve_mcp_app(*bridge, *context.launcher.target, argument);
        return host ? std::string(mcp_app_name(*host)) : host.error();
    };
    EXPECT_EQ(app(nullptr),
              "Neither Premiere Pro nor After Effects is open with the ZILK plugin loaded.");
    connect(HostApp::AfterEffects, 8);
    EXPECT_EQ(app(nullptr), "aftereffects");
    EXPECT_EQ(app("premiere"), "Premiere isn't open, or its ZILK plugin isn't loaded");
    connect(HostApp::Premiere, 7);
    context.launcher.target->set_target(HostApp::AfterEffects, {});
    EXPECT_EQ(app(nullptr), "aftereffects");
    context.launcher.target->set_target(HostApp::Premiere, {});
    EXPECT_EQ(app(nullptr), "premiere");
    for (std::string spelling : {"After Effects", "after-effects", "AE", "aeft"}) {
        EXPECT_EQ(app(spelling), "aftereffects") << spelling;
    }
    for (std::string spelling : {"Premiere Pro", "PPRO", "premiere_pro"}) {
        EXPECT_EQ(app(spelling), "premiere") << spelling;
    }
    EXPECT_EQ(app("pr"), "unknown app pr: use premiere or aftereffects");
}

// Every error text the tools answer, each with a call that meets it.
TEST_F(McpToolsTest, ErrorTexts) {
    struct Case {
        std::string tool;
        std::string arguments;
        std::string error;
    };
    auto check = [&](const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            auto outcome = call(c.tool, parse(c.arguments));
            EXPECT_EQ(outcome_text(outcome), c.error) << c.tool << " " << c.arguments;
        }
    };
    const std::string neither =
        "Neither Premiere Pro nor After Effects is open with the ZILK plugin loaded.";
    check({
        {"Get_Status", "{}", "no tool Get_Status"},
        {"", "null", "no tool "},
        {"search_actions", "{}", neither},
        {"run_action", R"({"id":"wait:1"})", neither},
        {"save_custom_command", R"({"name":"x","steps":[{"id":"wait:1"}]})", neither},
    });
    connect(HostApp::Premiere, 7, premiere_items);
    check({
        {"search_actions", R"({"app":"pr"})", "unknown app pr: use premiere or aftereffects"},
        {"run_action", R"({"app":"ae","id":"x"})",
         "After Effects isn't open, or its ZILK plugin isn't loaded"},
        {"run_action", R"({"id":7})", "id is required"},
        {"run_action", R"({"id":"wait:x"})", "wait:x: wait takes milliseconds"},
        {"run_action", R"({"id":"keys:"})", "keys:: not a key"},
        {"run_action", R"({"id":"keys:Nope"})", "keys:Nope: not a key"},
        {"run_action", R"({"id":"effect:x"})",
         "no action effect:x in Premiere; search_actions lists what there is"},
        {"run_action", R"({"id":"param:scale"})", "param:scale needs a value"},
        {"run_action", R"({"id":"param:scale","value":"abc"})", "param:scale: abc isn't a number"},
        {"run_action", R"({"id":"wait:1500"})", "Premiere has no window open"},
        {"save_custom_command", R"({"steps":[]})", "name is required"},
        {"save_custom_command", R"({"name":"  ","steps":[]})", "name is required"},
        {"save_custom_command", R"({"name":"x","steps":[]})", "steps is empty"},
        {"save_custom_command", R"({"name":"x","steps":"wait:1"})", "steps is empty"},
        {"save_custom_command", R"({"name":"x","steps":[{"id":"wait:1"},{"value":"3"}]})",
         "step 2 has no id"},
        {"save_custom_command", R"({"name":"x","steps":[{"id":"userCommand:c1"}]})",
         "step 1: commands can't contain commands"},
        {"save_custom_command", R"({"name":"x","steps":[{"id":"param:opacity"}]})",
         "step 1: param:opacity needs a value"},
    });
    // No failed save wrote anything.
    EXPECT_FALSE(settings->load_section("launcher").contains("commands"));
}

TEST_F(McpToolsTest, AnActionOfTheOtherHostIsRefused) {
    connect(HostApp::AfterEffects, 8);
    // A Premiere menu command listed under After Effects.
    core->set_menu_items(HostApp::AfterEffects, {{"menu:5", "menu", "Odd", "5", {}, {}}});
    EXPECT_EQ(outcome_text(resolve(HostApp::AfterEffects, "menu:5")),
              "menu:5 is a Premiere action");
}

// What an MCP client names, and what the catalogue names, in the lines of a tool call: quoted,
// so that none of them ends its line and starts one of its own.
TEST_F(McpToolsTest, OutsideTextStaysOnItsLogLine) {
    const std::string& hostile = test::hostile_text;
    connect(HostApp::Premiere, 7, premiere_items);
    core->set_menu_items(HostApp::Premiere, {{"menu:5", "menu", hostile, "5", {}, {}}});
#ifndef _WIN32
    ASSERT_TRUE(platform::stand_in::add_host_window("premiere"));
#endif
    // A call as the endpoint makes it: run, then answered and logged.
    auto call_and_answer = [&](const std::string& name, const Json& arguments) {
        (void)answer_mcp_tool_call({Json(1), name, arguments}, call(name, arguments));
    };
    // Ids within their bound and one past it, which errors name by their first characters.
    const std::string within = hostile.substr(0, context.bounds.id_characters - 10);
    const Json action_id{{"id", "effect:" + within}};
    struct Case {
        std::string what;
        std::string tool;
        Json arguments;
        std::string quoted;
    };
    std::vector<Case> cases = {
        {"a tool's name", hostile, Json::object(), "mcp: " + platform::log_text(hostile) + " {}"},
        {"the arguments", "run_action", action_id, platform::log_text(to_compact_json(action_id))},
        {"an action id", "run_action", action_id,
         "\u2192 " + platform::log_text("no action " + cut_to_characters("effect:" + within, 40) +
                                        " in Premiere")},
        {"a wait: id", "run_action", Json{{"id", "wait:" + within}},
         "\u2192 " + platform::log_text(cut_to_characters("wait:" + within, 40) + ": wait")},
        {"an id past its bound", "run_action", Json{{"id", "effect:" + hostile}},
         "\u2192 " + platform::log_text("id is too long: at most 4096 characters: \u201C" +
                                        cut_to_characters("effect:" + hostile, 40) + "\u201D")},
    };
#ifndef _WIN32
    // Run in the stand-in's host window.
    cases.push_back({"an item's name", "run_action", Json{{"id", "menu:5"}},
                     "mcp: run " + platform::log_text(hostile) + " in Premiere"});
#endif
    for (const auto& c : cases) {
        test::LogCapture case_log;
        call_and_answer(c.tool, c.arguments);
        EXPECT_TRUE(case_log.kept_on_its_line(c.quoted)) << c.what;
    }
}

TEST_F(McpToolsTest, SavedCommandsKeepTheirStepsAndGetIdsOfTheirOwn) {
    connect(HostApp::Premiere, 7, premiere_items);
    ASSERT_TRUE(settings->save("launcher", parse(R"({"commands":"broken","other":1})")));
    auto version = core->index_version();
    auto saved = call("save_custom_command", parse(R"({"name":"  Soft Glow Look ","steps":[
        {"id":"param:opacity","value":50,"continueOnFail":true},
        {"id":"command:marker","value":"Intro","options":{"colour":2},"continueOnFail":false}]})"));
    ASSERT_TRUE(saved) << saved.error();
    auto section = settings->load_section("launcher");
    ASSERT_EQ(section["commands"].size(), 1u);
    const Json& command = section["commands"][0];
    EXPECT_EQ((*saved)["id"], "userCommand:" + command["id"].get<std::string>());
    // "c", the time in base 36, four random characters.
    EXPECT_TRUE(command["id"].get<std::string>().starts_with("cloyw3v28")) << command["id"];
    EXPECT_EQ(command["id"].get<std::string>().size(), 1 + 8 + 4u);
    EXPECT_EQ((*saved)["message"], "Saved “Soft Glow Look” (2 steps). It's in the ZILK bar now; "
                                   "Settings › Launcher can give it a hotkey.");
    EXPECT_EQ(command["steps"], parse(R"([
        {"continueOnFail":true,"item":{"id":"param:opacity","kind":"param","matchName":"opacity",
                                       "name":"Set Opacity to 50%","value":"50"}},
        {"item":{"id":"command:marker","kind":"command","matchName":"marker",
                 "name":"Add Marker “Intro”","options":{"colour":2},"value":"Intro"}}])"));
    EXPECT_EQ(section["other"], 1);
    EXPECT_GT(core->index_version(), version);

    // Saves in the same millisecond, from several threads at once: every command is kept, each
    // with its own id, and the saved one is found by its id.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                EXPECT_TRUE(call("save_custom_command",
                                 parse(R"({"name":"Again","steps":[{"id":"wait:10"}]})")));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::string> ids;
    auto after = settings->load_section("launcher");
    for (const auto& c : after["commands"]) {
        ids.insert(c["id"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), 21u);
    auto item = resolve(HostApp::Premiere, (*saved)["id"].get<std::string>());
    ASSERT_TRUE(item) << item.error();
    EXPECT_EQ((*item)["name"], "Soft Glow Look");
    EXPECT_EQ(mcp_command_id(0, ""), "c0");
}

// What AI apps hand the tools, at each bound and just past it. A refused save writes nothing.
TEST_F(McpToolsTest, NamesStepsAndQueriesAtAndJustPastTheirBounds) {
    connect(HostApp::Premiere, 7, premiere_items);
    auto steps = [](size_t count) {
        Json out = Json::array();
        for (size_t i = 0; i < count; ++i) {
            out.push_back(Json{{"id", "wait:1"}});
        }
        return out;
    };
    auto save = [&](std::string name, Json with_steps = Json::array({Json{{"id", "wait:1"}}})) {
        return Json{{"name", std::move(name)}, {"steps", std::move(with_steps)}};
    };
    auto search = [](std::string query) { return Json{{"query", std::move(query)}}; };
    const std::string long_name = "name is too long: at most 200 characters";
    const std::string long_query = "query is too long: at most 200 characters";
    expect_outcomes({
        {"a name of 200 characters", "save_custom_command", save(times("\u00e9", 200)), "ok"},
        {"a name of 201 characters", "save_custom_command", save(times("\u00e9", 201)), long_name},
        {"200 characters with white space around", "save_custom_command",
         save(" \u3000" + times("x", 200) + "\t"), "ok"},
        {"a name of 4 MiB", "save_custom_command", save(times("x", 4 << 20)), long_name},
        {"100 steps", "save_custom_command", save("Steps", steps(100)), "ok"},
        {"101 steps", "save_custom_command", save("Steps", steps(101)),
         "too many steps: at most 100"},
        {"100,000 steps, the first without an id", "save_custom_command",
         save("Steps",
              [&] {
                  Json many = steps(100000);
                  many[0] = Json::object();
                  return many;
              }()),
         "too many steps: at most 100"},
        {"a query of 200 characters", "search_actions", search(times("\u00e9", 200)), "ok"},
        {"a query of 201 characters", "search_actions", search(times("\u00e9", 201)), long_query},
        {"200 characters with white space around", "search_actions",
         search("  " + times("x", 200) + "\u3000"), "ok"},
        {"a query of 4 MiB", "search_actions", search(times("a ", 2 << 20)), long_query},
        {"16 words", "search_actions", search(times("blur ", 16)), "ok"},
        {"17 words", "search_actions", search(times("blur ", 17)),
         "query has too many words: at most 16"},
    });
    // The saves that passed, and no other.
    auto saved = settings->load_section("launcher")["commands"];
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0]["name"], times("\u00e9", 200));
    EXPECT_EQ(saved[1]["name"], times("x", 200));
    EXPECT_EQ(saved[2]["steps"].size(), 100u);
}

// The names the settings page's logic is tested with too: the tools count a name's characters as
// the page does, so a name the page takes is saved and listed whole, and one it would cut is
// refused.
TEST_F(McpToolsTest, CommandNamesAreCountedAsTheSettingsPageCountsThem) {
    const char* root = std::getenv("ZILK_SOURCE_DIR");
    auto text = read_file(path_from_utf8(std::string(root ? root : ".") +
                                         "/agent/launcher/testdata/command_names.json"));
    ASSERT_TRUE(text) << "the cases (ZILK_SOURCE_DIR, or run from the source folder): "
                      << text.error();
    const Json names = parse(*text);
    EXPECT_EQ(names["characters"], custom_command_name_characters);
    connect(HostApp::Premiere, 7, premiere_items);
    for (const auto& c : names["cases"]) {
        std::string name;
        for (const auto& piece : c["pieces"]) {
            for (int i = 0; i < piece[1].get<int>(); ++i) {
                name += piece[0].get<std::string>();
            }
        }
        const bool fits = c["fits"].get<bool>();
        const std::string what = c["what"].get<std::string>();
        auto saved = call("save_custom_command",
                          Json{{"name", name}, {"steps", Json::array({Json{{"id", "wait:1"}}})}});
        EXPECT_EQ(saved ? std::string("ok") : saved.error(),
                  fits ? "ok" : "name is too long: at most 200 characters")
            << what;
        auto listed = custom_command_item(Json{{"id", "c1"}, {"name", name}});
        ASSERT_TRUE(listed) << what;
        EXPECT_EQ(listed->name == name, fits) << what;
    }
}

// A search's kinds and an action's id (to run, or as a step), at their bounds and past them: a
// refused id is named by its first characters only.
TEST_F(McpToolsTest, KindsAndIdsAtAndJustPastTheirBounds) {
    connect(HostApp::Premiere, 7, premiere_items);
    // An id of that many characters, twice as many bytes.
    auto id_of = [&](size_t characters) { return "menu:" + times("\u00e9", characters - 5); };
    core->set_menu_items(HostApp::Premiere, {{id_of(4096), "menu", "Long", "5", {}, {}}});
    auto kinds = [](size_t count, bool text = true) {
        Json out = Json::array();
        for (size_t i = 0; i < count; ++i) {
            out.push_back(text ? Json(fmt::format("kind{}", i)) : Json(i));
        }
        return out;
    };
    auto search = [](Json with_kinds) {
        return Json{{"query", "blur"}, {"kinds", std::move(with_kinds)}};
    };
    auto run = [](std::string id) { return Json{{"id", std::move(id)}}; };
    auto save = [](std::string id) {
        return Json{{"name", "Long"},
                    {"steps", Json::array({Json{{"id", "wait:1"}}, Json{{"id", std::move(id)}}})}};
    };
    const std::string many_kinds = "too many kinds: at most 32";
    const std::string long_id =
        "id is too long: at most 4096 characters: \u201Cmenu:" + times("\u00e9", 34) +
        "\u2026\u201D";
    expect_outcomes({
        {"32 kinds", "search_actions", search(kinds(32)), "ok"},
        {"33 kinds", "search_actions", search(kinds(33)), many_kinds},
        {"200,000 kinds", "search_actions", search(kinds(200000)), many_kinds},
        {"33 kinds that are not text", "search_actions", search(kinds(33, false)), many_kinds},
        // Found, and run as far as the host's window, which the test has not.
        {"an id of 4096 characters", "run_action", run(id_of(4096)), "Premiere has no window open"},
        {"an id of 4097 characters", "run_action", run(id_of(4097)), long_id},
        {"an id of 1 MiB", "run_action", run(id_of(1 << 19)), long_id},
        {"a step's id of 4096 characters", "save_custom_command", save(id_of(4096)), "ok"},
        {"a step's id of 4097 characters", "save_custom_command", save(id_of(4097)),
         "step 2: " + long_id},
        {"a step's id of 1 MiB", "save_custom_command", save(id_of(1 << 19)), "step 2: " + long_id},
    });
    // Only the save within the bounds is stored.
    auto saved = settings->load_section("launcher")["commands"];
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["steps"][1]["item"]["id"], id_of(4096));
}

// What an AI app names in a call comes back in its error as its first 40 characters at most,
// however long it is; a text of 40 characters comes back whole. On a settings file with no
// custom command, where no refused save writes one.
TEST_F(McpToolsTest, ErrorsNameWhatTheyRefuseByItsHead) {
    connect(HostApp::Premiere, 7, premiere_items);
    connect(HostApp::AfterEffects, 8);
    // A Premiere menu command listed under After Effects, with an id at its bound.
    const std::string menu_id = "menu:" + times("m", 4091);
    core->set_menu_items(HostApp::AfterEffects, {{menu_id, "menu", "Odd", "5", {}, {}}});
    // A parameter of Premiere's, with an id at its bound in characters of 4 bytes.
    const std::string wide = "\U0001F3AC";
    const std::string param_id = "param:" + times(wide, 4090);
    const std::string param_head = "param:" + times(wide, 33) + "\u2026";
    core->set_menu_items(HostApp::Premiere, {{param_id, "param", "Odd", "odd", {}, {}}});
    context.launcher.target->set_target(HostApp::Premiere, {});
    const std::string mib = times("n", 1 << 20);
    const std::string four_mb = times("v", 4000000);
    auto run = [](std::string id, Json value = nullptr) {
        return Json{{"id", std::move(id)}, {"value", std::move(value)}};
    };
    expect_outcomes({
        {"a tool's name of 40 characters", times("\u00e9", 40), Json::object(),
         "no tool " + times("\u00e9", 40)},
        {"a tool's name of 41 characters", times("\u00e9", 41), Json::object(),
         "no tool " + times("\u00e9", 39) + "\u2026"},
        {"a tool's name of 1 MiB", mib, Json::object(), "no tool " + times("n", 39) + "\u2026"},
        {"an app's name of 1 MiB", "search_actions", Json{{"app", mib}},
         "unknown app " + times("n", 39) + "\u2026: use premiere or aftereffects"},
        {"a value of 4 MB that is not a number", "run_action", run("param:scale", four_mb),
         "param:scale: " + times("v", 39) + "\u2026 isn't a number"},
        {"a step's value of 4 MB that is not a number", "save_custom_command",
         Json{{"name", "Look"}, {"steps", Json::array({run("param:scale", four_mb)})}},
         "step 1: param:scale: " + times("v", 39) + "\u2026 isn't a number"},
        {"a value of 40 characters that is not a number", "run_action",
         run("param:scale", times("v", 40)), "param:scale: " + times("v", 40) + " isn't a number"},
        // 41 characters of 4 bytes fill the 164 bytes a head is read from; 40, just 160.
        {"a value of 40 characters of 4 bytes", "run_action", run("param:scale", times(wide, 40)),
         "param:scale: " + times(wide, 40) + " isn't a number"},
        {"a value of 41 characters of 4 bytes", "run_action", run("param:scale", times(wide, 41)),
         "param:scale: " + times(wide, 39) + "\u2026 isn't a number"},
        // The 43rd character is cut in two by the bytes read.
        {"a value of 4-byte characters after 2 letters", "run_action",
         run("param:scale", "vv" + times(wide, 1000)),
         "param:scale: vv" + times(wide, 37) + "\u2026 isn't a number"},
        {"a parameter's id of 4096 characters with no value", "run_action", run(param_id),
         param_head + " needs a value"},
        {"a parameter's id of 4096 characters with a value of 4 MB that is not a number",
         "run_action", run(param_id, four_mb),
         param_head + ": " + times("v", 39) + "\u2026 isn't a number"},
        {"a wait: id of 4096 characters", "run_action", run("wait:" + times("w", 4091)),
         "wait:" + times("w", 34) + "\u2026: wait takes milliseconds"},
        {"a keys: id of 4096 characters", "run_action", run("keys:" + times("k", 4091)),
         "keys:" + times("k", 34) + "\u2026: not a key"},
        {"an unknown id of 4096 characters", "run_action", run("effect:" + times("e", 4089)),
         "no action effect:" + times("e", 32) +
             "\u2026 in Premiere; search_actions lists what there is"},
        {"the other host's id of 4096 characters", "run_action",
         Json{{"app", "ae"}, {"id", menu_id}},
         "menu:" + times("m", 34) + "\u2026 is a Premiere action"},
    });
    EXPECT_FALSE(settings->load_section("launcher").contains("commands"));
}

// The room for custom commands holds from the first one, whatever the settings file holds where
// the list goes: a command that makes the list 1 MiB as JSON is saved, and one a byte larger, or
// one whose step carries 4 MB, is refused with nothing written.
TEST_F(McpToolsTest, TheFirstCustomCommandHasItsBoundToo) {
    connect(HostApp::Premiere, 7, premiere_items);
    // A command whose one step carries a value of that many letters.
    auto look = [](size_t letters) {
        return Json{
            {"name", "Look"},
            {"steps", Json::array({Json{{"id", "wait:1"}, {"value", times("v", letters)}}})}};
    };
    // The list that a command of one letter makes; each letter more adds a byte.
    ASSERT_TRUE(call("save_custom_command", look(1)));
    const size_t one_letter =
        to_compact_json(settings->load_section("launcher")["commands"]).size();
    const size_t filling = 1 + (size_t{1} << 20) - one_letter;
    auto too_large = [&](size_t letters) {
        return fmt::format("this command is too large: custom commands may take at most 1048576 "
                           "bytes as JSON in all, and this one alone would take {}",
                           one_letter - 1 + letters);
    };
    // The settings file's text before the first command, or none.
    const std::vector<std::pair<std::string, std::optional<std::string>>> starts = {
        {"no settings file", std::nullopt},
        {"no launcher section", R"({"general":{"aiApps":true}})"},
        {"a launcher section with no list", R"({"launcher":{"toast":{"enabled":false}}})"},
        {"something else where the list goes", R"({"launcher":{"commands":"broken"}})"},
        {"an empty list", R"({"launcher":{"commands":[]}})"},
    };
    int number = 0;
    for (const auto& [what, text] : starts) {
        const auto file = folder.path() / fmt::format("start{}.json", number++);
        if (text) {
            ASSERT_TRUE(write_file(file, *text)) << what;
        }
        settings =
            std::make_shared<core::SettingsStore>([file] { return file; }, [](std::string_view) {});
        context.launcher.settings = settings;
        const Json before = settings->load_section("launcher");
        for (size_t letters : {filling + 1, size_t{4000000}}) {
            EXPECT_EQ(outcome_text(call("save_custom_command", look(letters))), too_large(letters))
                << what << ", " << letters << " letters";
        }
        EXPECT_EQ(settings->load_section("launcher"), before) << what;
        EXPECT_EQ(read_file(file).value_or("no file"), text.value_or("no file")) << what;
        auto saved = call("save_custom_command", look(filling));
        EXPECT_TRUE(saved) << what << ": " << saved.error();
        auto commands = settings->load_section("launcher")["commands"];
        EXPECT_EQ(to_compact_json(commands).size(), size_t{1} << 20) << what;
        EXPECT_EQ(commands.size(), 1u) << what;
    }
}

// The custom commands in all: a save past their number, or past what they may take as JSON, is
// refused, and what is stored stays as it is.
TEST_F(McpToolsTest, CustomCommandsInAllHaveABound) {
    connect(HostApp::Premiere, 7, premiere_items);
    const Json look = parse(R"({"name":"Look","steps":[{"id":"wait:1"}]})");
    Json stored = Json::array();
    for (int i = 0; i < 999; ++i) {
        stored.push_back(
            Json{{"id", fmt::format("s{}", i)}, {"name", "S"}, {"steps", Json::array()}});
    }
    ASSERT_TRUE(settings->save("launcher", Json{{"commands", stored}}));
    auto saved = call("save_custom_command", look);
    EXPECT_TRUE(saved) << saved.error();
    EXPECT_EQ(outcome_text(call("save_custom_command", look)),
              "there are 1000 custom commands already, the most there may be; the user can "
              "remove some in Settings \u203A Launcher");
    EXPECT_EQ(settings->load_section("launcher")["commands"].size(), 1000u);

    // What a save of `look` adds to the list's text: a comma and its record.
    ASSERT_TRUE(settings->save("launcher", Json{{"commands", Json::array()}}));
    ASSERT_TRUE(call("save_custom_command", look));
    const size_t added =
        1 + to_compact_json(settings->load_section("launcher")["commands"][0]).size();
    // One stored command whose name makes the list, with the new record, 1 MiB or a byte more.
    for (size_t over : {0, 1}) {
        Json filler{{"id", "f"}, {"name", ""}, {"steps", Json::array()}};
        const size_t bare = to_compact_json(Json::array({filler})).size();
        filler["name"] = std::string((1 << 20) + over - bare - added, 'x');
        ASSERT_TRUE(settings->save("launcher", Json{{"commands", Json::array({filler})}}));
        auto outcome = call("save_custom_command", look);
        auto list = settings->load_section("launcher")["commands"];
        if (over == 0) {
            EXPECT_TRUE(outcome) << outcome.error();
            EXPECT_EQ(to_compact_json(list).size(), size_t{1} << 20);
        } else {
            EXPECT_EQ(outcome_text(outcome),
                      "no room for this command: custom commands may take at "
                      "most 1048576 bytes as JSON in all; the user can remove "
                      "some in Settings \u203A Launcher");
            EXPECT_EQ(list, Json::array({filler}));
        }
    }
}

// A search, a run and a save do their work over the catalogue in the tools' line: one that
// finds it full is told so at once, get_status (which needs no catalogue) is answered, and once
// there is room again the calls go through.
TEST_F(McpToolsTest, ACallThatFindsTheToolsLineFullIsToldTheAgentIsBusy) {
    connect(HostApp::Premiere, 7, premiere_items);
    context.line = std::make_shared<core::PoolLine>(runtime, 1, 1);
    std::promise<void> release;
    struct Release {
        std::promise<void>& promise;
        ~Release() { promise.set_value(); }
    };
    std::optional<Release> let_go{release};
    // Its place taken by work that holds on, and its one waiting place by work behind it.
    ASSERT_TRUE(context.line->offer([held = release.get_future().share()] { held.wait(); }));
    std::promise<void> behind_began;
    ASSERT_TRUE(context.line->offer([&behind_began] { behind_began.set_value(); }));
    const std::vector<std::pair<std::string, Json>> calls = {
        {"search_actions", parse(R"({"query":"blur"})")},
        {"run_action", parse(R"({"id":"wait:1"})")},
        {"save_custom_command", parse(R"({"name":"Look","steps":[{"id":"wait:1"}]})")},
    };
    for (const auto& [tool, arguments] : calls) {
        auto outcome = call(tool, arguments);
        EXPECT_EQ(outcome ? "ok" : outcome.error(), mcp_busy_text) << tool;
    }
    EXPECT_TRUE(call("get_status", nullptr));
    // Once the work behind has begun, its waiting place is free again.
    let_go.reset();
    behind_began.get_future().wait();
    auto found = call("search_actions", parse(R"({"query":"blur"})"));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["total"], 2);
    EXPECT_TRUE(call("save_custom_command", calls[2].second));
}

// Work whose client has gone by its turn is not done, and nothing of it reaches anyone: a
// search answers that the client has gone instead of its results, a save stores nothing and a run
// sends nothing to the host. The same calls from a client that stays are done.
TEST_F(McpToolsTest, WorkWhoseClientHasGoneEnds) {
    connect(HostApp::Premiere, 7, premiere_items);
    core->set_menu_items(HostApp::Premiere, {{"menu:5", "menu", "Odd", "5", {}, {}}});
#ifndef _WIN32
    auto window = platform::stand_in::add_host_window("premiere");
    ASSERT_TRUE(window);
    // What the run sent to the host's window.
    auto sent_to_host = [&] {
        return platform::stand_in::posted_menu_commands(*window).size() +
               platform::stand_in::sent_menu_commands(*window).size();
    };
#endif
    const std::vector<std::pair<std::string, Json>> calls = {
        {"run_action", parse(R"({"id":"menu:5"})")},
        {"save_custom_command", parse(R"({"name":"Look","steps":[{"id":"wait:1"}]})")},
        {"search_actions", parse(R"({"query":"blur"})")},
    };
    auto gone = std::make_shared<std::atomic<bool>>(true);
    for (const auto& [tool, arguments] : calls) {
        EXPECT_EQ(outcome_text(call(tool, arguments, gone)), "the client has gone") << tool;
    }
    EXPECT_FALSE(settings->load_section("launcher").contains("commands"));
#ifndef _WIN32
    EXPECT_EQ(sent_to_host(), 0u);
#endif

    // A search reads the host window's menus anew (the stand-in's have no menu:5).
    core->set_menu_items(HostApp::Premiere, {{"menu:5", "menu", "Odd", "5", {}, {}}});
    auto there = std::make_shared<std::atomic<bool>>(false);
#ifndef _WIN32
    auto ran = call("run_action", calls[0].second, there);
    EXPECT_TRUE(ran) << ran.error();
    EXPECT_EQ(sent_to_host(), 1u);
#endif
    auto saved = call("save_custom_command", calls[1].second, there);
    EXPECT_TRUE(saved) << saved.error();
    EXPECT_EQ(settings->load_section("launcher")["commands"].size(), 1u);
    auto found = call("search_actions", calls[2].second, there);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["total"], 2);
}

// A search whose client goes once it is under way stops within a small part of a large
// catalogue: what it answers (sent to no one) holds only what it met before, never the best
// match at the catalogue's end, which the same search for a client that stays puts first.
TEST_F(McpToolsTest, ASearchWhoseClientGoesStopsShortOfTheCatalogue) {
    constexpr int entries = 10000;
    Json items = Json::array();
    for (int i = 0; i < entries; ++i) {
        items.push_back(
            Json{{"kind", "videoEffect"},
                 {"name", i + 1 < entries ? fmt::format("Entry number {}", i) : "Entry"},
                 {"matchName", fmt::format("e{}", i)}});
    }
    connect(HostApp::Premiere, 7, to_compact_json(items));
    auto request = read_search_request(parse(R"({"query":"entry","limit":5})"), context.bounds);
    ASSERT_TRUE(request) << request.error();

    auto whole = search_actions_answer(context, *request, HostApp::Premiere, [] { return false; });
    EXPECT_EQ(whole["total"], entries);
    ASSERT_FALSE(whole["results"].empty());
    EXPECT_EQ(whole["results"][0]["name"], "Entry");

    // The client is there when the search begins and gone when it is next asked about.
    std::atomic<bool> there{true};
    auto cut = search_actions_answer(context, *request, HostApp::Premiere,
                                     [&there] { return !there.exchange(false); });
    EXPECT_LT(cut["total"].get<int>(), entries / 10);
    for (const auto& result : cut["results"]) {
        EXPECT_NE(result["name"].get<std::string>(), "Entry");
    }
}

TEST_F(McpToolsTest, StatusNamesTheConnectedHosts) {
    auto status = call("get_status", nullptr);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, parse(R"({"apps":[],"defaultApp":null})"));
    connect(HostApp::AfterEffects, 8);
    connect(HostApp::Premiere, 7);
    context.launcher.target->set_target(HostApp::AfterEffects, {});
    status = call("get_status", parse("[1]"));
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, parse(R"({"apps":[
        {"app":"premiere","name":"Premiere","plugin":"uxp","versions":["25.6"]},
        {"app":"aftereffects","name":"After Effects","plugin":"uxp","versions":["25.6"]}],
        "defaultApp":"aftereffects"})"));
}

TEST(McpNumbers, ReadAsRustDoesAndWriteShortest) {
    for (std::string_view yes :
         {"1", "+1", "-1.5", "1.", ".5", "1e5", "1E+5", "2.5e-3", "inf", "-Infinity", "NaN", "0"}) {
        EXPECT_TRUE(reads_as_float(yes)) << yes;
    }
    for (std::string_view no : {"", "+", ".", "e5", "1e", "1x", "0x10", "1 2", "--1", "infinit"}) {
        EXPECT_FALSE(reads_as_float(no)) << no;
    }
    EXPECT_EQ(shortest_fixed(1.5), "1.5");
    EXPECT_EQ(shortest_fixed(2), "2");
    EXPECT_EQ(shortest_fixed(1e16), "10000000000000000");
    EXPECT_EQ(shortest_fixed(0.001), "0.001");
}

} // namespace
