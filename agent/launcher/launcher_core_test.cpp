#include "agent/launcher/launcher_core.hpp"
#include "agent/plugins/recording_sink.hpp"

#include "base/files.hpp"
#include "base/test_support.hpp"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>

using namespace zilk;
using namespace zilk::launcher;
using testing::ElementsAre;

namespace {

Json parse(std::string_view text) {
    return parse_json(text).value();
}

class LauncherCoreTest : public testing::Test {
protected:
    LauncherCoreTest() {
        LauncherCoreOptions options;
        options.emit = [this](std::string_view event, const Json& payload) {
            std::lock_guard guard(lock);
            events.push_back(std::string(event) + " " + payload.dump());
        };
        options.data_folder = [this] { return folder.path(); };
        options.log = [this](std::string_view line) {
            if (at_log) {
                at_log();
            }
            std::lock_guard guard(lock);
            log.emplace_back(line);
        };
        core = std::make_shared<LauncherCore>(bridge, std::move(options));
    }

    // The plug-in's end of the connection: what the agent sends it.
    std::shared_ptr<test::RecordingSink> connect(uint64_t id, std::string host, HostApp app) {
        auto plugin = std::make_shared<test::RecordingSink>();
        bridge->insert_connection(
            id, {"zilk.launcher", host, "25.6", test::recording_queue(plugin), 2, app});
        core->hello(id, Json::object());
        return plugin;
    }
    void disconnect(uint64_t id) {
        bridge->remove_connection(id);
        core->disconnected(id);
    }
    void index(uint64_t id, const Json& items) {
        EXPECT_TRUE(core->message(id, Json{{"type", "index"}, {"id", 1}, {"items", items}}));
    }
    std::vector<std::string> names(HostApp app) {
        std::vector<std::string> out;
        for (const auto& item : core->index_items_for_app(app).items()) {
            out.push_back(item.id);
        }
        return out;
    }
    std::vector<std::string> taken_events() {
        std::lock_guard guard(lock);
        return std::exchange(events, {});
    }
    static std::vector<Json> frames(test::RecordingSink& plugin) {
        std::vector<Json> out;
        for (auto& frame : plugin.take_all()) {
            out.push_back(parse(frame));
        }
        return out;
    }

    test::TempDir folder;
    platform::Runtime runtime{1};
    std::shared_ptr<plugins::BridgeState> bridge = std::make_shared<plugins::BridgeState>(runtime);
    std::shared_ptr<LauncherCore> core;
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<std::string> log;
    std::function<void()> at_log; // runs as each line is logged
};

const Json blur = parse(R"([{"kind":"videoEffect","name":"Blur"}])");
const Json cross = parse(R"([{"kind":"videoTransition","name":"Cross Dissolve"}])");

} // namespace

TEST_F(LauncherCoreTest, HelloAsksForTheIndexWithTheSharedCounter) {
    bridge->take_id(); // 1
    auto plugin = connect(7, "uxp", HostApp::Premiere);
    EXPECT_THAT(frames(*plugin), ElementsAre(parse(R"({"type":"getIndex","id":2})")));
    core->request_project_index(HostApp::Premiere);
    core->request_project_index(HostApp::AfterEffects); // nobody to ask
    EXPECT_THAT(frames(*plugin), ElementsAre(parse(R"({"type":"getProjectIndex","id":3})")));
    EXPECT_FALSE(core->message(7, parse(R"({"type":"exec"})")));
    EXPECT_FALSE(core->message(7, parse(R"({"type":5})")));
    EXPECT_TRUE(core->message(7, parse(R"({"type":"projectIndex"})")));
}

TEST_F(LauncherCoreTest, TheIndexLineIsLoggedOnceTheIndexIsSearchedAndCached) {
    connect(3, "uxp", HostApp::Premiere);
    std::vector<std::string> searched;
    std::string cached;
    uint64_t version = 0;
    at_log = [&] {
        searched = names(HostApp::Premiere);
        cached = read_file(folder.path() / "index-cache.json").value_or("");
        version = core->index_version();
    };
    index(3, blur);
    ASSERT_THAT(log, ElementsAre("bridge: index from conn 3 (Premiere uxp): 1 items"));
    EXPECT_THAT(searched, ElementsAre("videoEffect:Blur"));
    EXPECT_NE(cached.find("videoEffect:Blur"), std::string::npos);
    EXPECT_EQ(version, core->index_version());
}

TEST_F(LauncherCoreTest, OnlyThePreferredPluginFillsItsHostAndBothWriteTheRawFile) {
    connect(3, "cep", HostApp::Premiere);
    index(3, blur);
    EXPECT_THAT(names(HostApp::Premiere), ElementsAre("videoEffect:Blur"));
    auto uxp = connect(4, "uxp", HostApp::Premiere);
    index(3, cross); // no longer the preferred one
    EXPECT_THAT(names(HostApp::Premiere), ElementsAre("videoEffect:Blur"));
    EXPECT_EQ(
        read_file(folder.path() / "index-cep.json").value(),
        "[\n  {\n    \"kind\": \"videoTransition\",\n    \"name\": \"Cross Dissolve\"\n  }\n]");
    index(4, cross);
    EXPECT_THAT(names(HostApp::Premiere), ElementsAre("videoTransition:Cross Dissolve"));
    EXPECT_TRUE(names(HostApp::AfterEffects).empty());
    EXPECT_EQ(core->index_source(HostApp::Premiere), 4u);
    EXPECT_EQ(read_file(folder.path() / "index-cache.json").value(),
              "[\n  {\n    \"id\": \"videoTransition:Cross Dissolve\",\n    \"kind\": "
              "\"videoTransition\",\n    \"name\": \"Cross Dissolve\",\n    \"matchName\": "
              "\"Cross Dissolve\"\n  }\n]");
    EXPECT_THAT(log, ElementsAre("bridge: index from conn 3 (Premiere cep): 1 items",
                                 "bridge: index from conn 4 (Premiere uxp): 1 items"));
    EXPECT_THAT(taken_events(), ElementsAre("index:updated 1", "index:updated 2"));

    // The project list follows the same rule.
    core->message(3, Json{{"type", "projectIndex"}, {"items", blur}});
    EXPECT_THAT(names(HostApp::Premiere), ElementsAre("videoTransition:Cross Dissolve"));
    core->message(4, Json{{"type", "projectIndex"}, {"items", blur}});
    EXPECT_THAT(names(HostApp::Premiere),
                ElementsAre("videoTransition:Cross Dissolve", "videoEffect:Blur"));
    EXPECT_THAT(taken_events(), ElementsAre("index:updated 3"));
    (void)uxp;
}

TEST_F(LauncherCoreTest, BothIndexFilesWriteItemsInTheirRecordsKeyOrder) {
    connect(1, "uxp", HostApp::Premiere);
    index(1, parse(R"([{"extra":[1,{"b":2,"a":1}],"detail":"Blur & Sharpen","matchName":"m",)"
                   R"("name":"N \"1\"","kind":"videoEffect"},"junk"])"));
    EXPECT_EQ(read_file(folder.path() / "index-uxp.json").value(), R"([
  {
    "kind": "videoEffect",
    "name": "N \"1\"",
    "matchName": "m",
    "detail": "Blur & Sharpen",
    "extra": [
      1,
      {
        "a": 1,
        "b": 2
      }
    ]
  },
  "junk"
])");
    EXPECT_EQ(read_file(folder.path() / "index-cache.json").value(), R"([
  {
    "id": "videoEffect:m",
    "kind": "videoEffect",
    "name": "N \"1\"",
    "matchName": "m",
    "detail": "Blur & Sharpen"
  }
])");
}

TEST_F(LauncherCoreTest, APluginKindOutsideTheKnownOnesNamesNoFile) {
    // The data folder one down, with a folder that the plug-in's ".." parts could climb out of.
    auto data = folder.path() / "data";
    std::filesystem::create_directories(data / "index-x");
    LauncherCoreOptions options;
    options.data_folder = [data] { return data; };
    options.log = [this](std::string_view line) { log.emplace_back(line); };
    auto own = std::make_shared<LauncherCore>(bridge, std::move(options));
    for (std::string kind : {"x/../../escaped", "dev"}) {
        bridge->insert_connection(
            9, {"zilk.launcher", kind, "25.6", test::recording_queue(), 2, HostApp::Premiere});
        EXPECT_TRUE(own->message(9, Json{{"type", "index"}, {"items", blur}}));
        bridge->remove_connection(9);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "escaped.json"));
    EXPECT_FALSE(std::filesystem::exists(data / "index-dev.json"));
    EXPECT_THAT(log, ElementsAre("bridge: index from conn 9 not written to a file: unknown plugin "
                                 "kind \"x/../../escaped\"",
                                 "bridge: index from conn 9 not written to a file: unknown plugin "
                                 "kind \"dev\""));
    // The known kinds still write theirs.
    connect(3, "uxp", HostApp::Premiere);
    index(3, blur);
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "index-uxp.json"));
}

TEST_F(LauncherCoreTest, AfterEffectsFilesAndAnIndexThatIsNotAList) {
    connect(5, "cep", HostApp::AfterEffects);
    index(5,
          parse(R"([{"kind":"effect","name":"Glow","matchName":"ADBE Glo2","detail":"Stylize"}])"));
    EXPECT_TRUE(read_file(folder.path() / "index-aeft-cep.json"));
    EXPECT_TRUE(read_file(folder.path() / "index-cache-aeft.json"));
    EXPECT_THAT(names(HostApp::AfterEffects), ElementsAre("effect:ADBE Glo2"));
    // A number in place of the list empties the host's list and still counts as a change.
    index(5, Json(7));
    EXPECT_TRUE(names(HostApp::AfterEffects).empty());
    EXPECT_THAT(taken_events(), ElementsAre("index:updated 1", "index:updated 2"));
    core->message(5, parse(R"({"type":"index"})"));
    EXPECT_EQ(read_file(folder.path() / "index-aeft-cep.json").value(), "null");
}

TEST_F(LauncherCoreTest, LargeAndOddListsAreTakenWholeAndKeepTheOtherHost) {
    connect(1, "uxp", HostApp::Premiere);
    connect(2, "cep", HostApp::AfterEffects);
    index(2, parse(R"([{"kind":"effect","name":"Glow"}])"));
    Json many = Json::array();
    std::string long_name(10000, 'n');
    for (int i = 0; i < 6000; ++i) {
        many.push_back({{"kind", "videoEffect"}, {"name", i == 0 ? long_name : std::to_string(i)}});
        many.push_back(i % 2 ? Json("junk") : Json{{"kind", 3}});
    }
    index(1, many);
    auto items = core->index_items_for_app(HostApp::Premiere).items();
    ASSERT_EQ(items.size(), 6000u);
    EXPECT_EQ(items[0].name, long_name);
    EXPECT_EQ(items[0].id, "videoEffect:" + long_name);
    EXPECT_THAT(names(HostApp::AfterEffects), ElementsAre("effect:Glow"));
}

TEST_F(LauncherCoreTest, DisconnectsHandTheHostOnOrEmptyIt) {
    auto cep = connect(3, "cep", HostApp::Premiere);
    connect(4, "uxp", HostApp::Premiere);
    connect(6, "cep", HostApp::AfterEffects);
    index(4, blur);
    core->message(4, Json{{"type", "projectIndex"}, {"items", cross}});
    taken_events();
    frames(*cep);

    // A plug-in whose index was never used changes nothing.
    disconnect(6);
    EXPECT_TRUE(taken_events().empty());

    // The next plug-in of the host is asked; the lists stay until it answers.
    disconnect(4);
    EXPECT_EQ(frames(*cep).at(0)["type"], "getIndex");
    EXPECT_THAT(names(HostApp::Premiere),
                ElementsAre("videoEffect:Blur", "videoTransition:Cross Dissolve"));
    EXPECT_TRUE(taken_events().empty());
    EXPECT_EQ(core->index_source(HostApp::Premiere), std::nullopt);
    index(3, cross);
    EXPECT_EQ(core->index_source(HostApp::Premiere), 3u);

    // The last one empties the plug-in and project lists, not the menus.
    core->set_menu_items(HostApp::Premiere, {{"menu:1", "menu", "Undo", "1", "Edit", "Ctrl+Z"}});
    taken_events();
    disconnect(3);
    EXPECT_THAT(names(HostApp::Premiere), ElementsAre("menu:1"));
    EXPECT_THAT(taken_events(), ElementsAre("index:updated 5"));
}

TEST_F(LauncherCoreTest, MergedViewOrderAndThePresetsItem) {
    core->set_menu_items(HostApp::Premiere, {{"menu:1", "menu", "Undo", "1", "Edit", "Ctrl+Z"}});
    core->set_template_items(std::make_shared<const std::vector<CatalogItem>>(
        std::vector<CatalogItem>{{"mogrt:a", "mogrt", "A", "a", std::nullopt, std::nullopt}}));
    core->set_preset_items(std::make_shared<const std::vector<CatalogItem>>(
        std::vector<CatalogItem>{{"preset:p", "preset", "P", "p", std::nullopt, std::nullopt}}));
    core->set_presets_denied(true);
    // Without a Premiere plug-in there are no presets either way.
    EXPECT_THAT(names(HostApp::Premiere), ElementsAre("menu:1", "mogrt:a"));
    connect(1, "uxp", HostApp::Premiere);
    connect(2, "cep", HostApp::AfterEffects);
    index(1, blur);
    core->message(1, Json{{"type", "projectIndex"}, {"items", cross}});
    EXPECT_THAT(names(HostApp::Premiere),
                ElementsAre("videoEffect:Blur", "videoTransition:Cross Dissolve", "menu:1",
                            "mogrt:a", "presets:allow"));
    EXPECT_TRUE(names(HostApp::AfterEffects).empty());
    core->set_presets_denied(false);
    auto view = core->index_items_for_app(HostApp::Premiere);
    EXPECT_EQ(view.items().back().id, "preset:p");
    EXPECT_EQ(view.version, 3u);
    EXPECT_EQ(core->index_items_for_app(HostApp::Premiere).version, 3u);
}

TEST_F(LauncherCoreTest, MenuListsChangeOnlyWhenIdsOrNamesDo) {
    std::vector<CatalogItem> menus{{"menu:1", "menu", "Undo", "1", "Edit", "Ctrl+Z"},
                                   {"menu:2", "menu", "Redo", "2", "Edit", std::nullopt}};
    core->set_menu_items(HostApp::Premiere, menus);
    menus[1].detail = "Other"; // neither id nor name
    core->set_menu_items(HostApp::Premiere, menus);
    EXPECT_THAT(taken_events(), ElementsAre("index:updated 1"));
    menus[1].name = "Redo!";
    core->set_menu_items(HostApp::Premiere, menus);
    core->set_menu_items(HostApp::AfterEffects, menus);
    core->set_menu_items(HostApp::Premiere, {});
    EXPECT_THAT(taken_events(),
                ElementsAre("index:updated 2", "index:updated 3", "index:updated 4"));
    EXPECT_TRUE(core->menu_items(HostApp::Premiere)->empty());
}

namespace {

// The background work that hellos start, recorded as "scan" and "run" in the order asked for;
// run at once, or refused with `refusal` as a system without threads to give would.
class HelloWorkTest : public testing::Test {
protected:
    HelloWorkTest() {
        LauncherCoreOptions options;
        options.log = [this](std::string_view line) {
            std::lock_guard guard(lock);
            log.emplace_back(line);
        };
        options.documents_folder = [this] { return std::optional(folder.path() / "Documents"); };
        options.roaming_folder = [this] { return std::optional(folder.path() / "Roaming"); };
        options.spawn = [this](JobKind kind, std::function<void()> work) -> Result<void> {
            {
                std::lock_guard guard(lock);
                started.push_back(kind == JobKind::template_scan ? "scan" : "run");
            }
            if (refusal) {
                return fail(*refusal);
            }
            work();
            return {};
        };
        core = std::make_shared<LauncherCore>(bridge, std::move(options));
    }

    void connect(uint64_t id) {
        bridge->insert_connection(
            id, {"zilk.launcher", "uxp", "25.6.0", test::recording_queue(), 2, HostApp::Premiere});
    }
    std::vector<std::string> taken_started() {
        std::lock_guard guard(lock);
        return std::exchange(started, {});
    }
    std::vector<std::string> taken_log() {
        std::lock_guard guard(lock);
        return std::exchange(log, {});
    }
    std::string folder_text(std::string_view name) const {
        return path_to_utf8(folder.path() / std::string(name));
    }

    test::TempDir folder;
    platform::Runtime runtime{1};
    std::shared_ptr<plugins::BridgeState> bridge = std::make_shared<plugins::BridgeState>(runtime);
    std::shared_ptr<LauncherCore> core;
    std::mutex lock;
    std::vector<std::string> started;
    std::vector<std::string> log;
    std::optional<std::string> refusal;
};

} // namespace

// A peer that says its hello again and again starts its work once; only what a hello names
// anew (its template folders; its host and version, which choose the preset file) starts the
// work that reads it.
TEST_F(HelloWorkTest, AHelloSaidAgainStartsOnlyTheWorkWhoseNamesChanged) {
    Json a = Json::array({folder_text("A")});
    Json b = Json::array({folder_text("B")});
    auto hello = [](const Json& paths, std::string version, std::string app = "ppro") {
        Json message{{"type", "hello"}, {"app", app}, {"host", "uxp"}, {"hostVersion", version}};
        if (!paths.is_null()) {
            message["mogrtPaths"] = paths;
        }
        return message;
    };
    struct Step {
        uint64_t connection;
        Json message;
        std::vector<std::string> started;
    };
    const Step steps[] = {
        {1, hello(a, "25.6.0"), {"scan", "run"}},
        {1, hello(a, "25.6.0"), {}},
        {1, hello(a, "25.6.0"), {}},
        {1, hello(a, "25.6.1"), {"run"}},
        {1, hello(b, "25.6.1"), {"scan"}},
        {1, hello(a, "25.6.1"), {"scan"}},
        {1, hello(a, "25.6.1", "aeft"), {"run"}},
        {1, hello(nullptr, "25.6.1", "aeft"), {}}, // no folders: nothing to scan
        {1, hello(Json::array({""}), "25.6.1", "aeft"), {}},
        {1, hello(a, "25.6.1", "aeft"), {"scan"}},
        {2, hello(a, "25.6.1", "aeft"), {"scan", "run"}}, // each connection for itself
        {2, hello(a, "25.6.1", "aeft"), {}},
    };
    connect(1);
    connect(2);
    int n = 0;
    for (const auto& step : steps) {
        core->hello(step.connection, step.message);
        EXPECT_EQ(taken_started(), step.started) << "step " << n << ": " << step.message.dump();
        ++n;
    }

    // A connection that went is forgotten: a new one with its id would start its work again.
    core->disconnected(2);
    core->hello(2, hello(a, "25.6.1", "aeft"));
    EXPECT_THAT(taken_started(), ElementsAre("scan", "run"));
    // Also when the Launcher was not told (its last hello was another product's): the next
    // hello of anyone drops what it named.
    bridge->remove_connection(1);
    core->hello(2, hello(a, "25.6.1", "aeft"));
    connect(1);
    core->hello(1, hello(a, "25.6.1", "aeft"));
    EXPECT_THAT(taken_started(), ElementsAre("scan", "run"));
}

// Work whose thread cannot be made is logged and not run, nothing escapes, and the same hello
// said again tries again.
TEST_F(HelloWorkTest, WorkWithoutAThreadIsLoggedAndTheSameHelloTriesAgain) {
    connect(1);
    Json message{{"hostVersion", "25.6.0"}, {"mogrtPaths", Json::array({folder_text("A")})}};
    refusal = "Resource temporarily unavailable\u2028";
    core->hello(1, message);
    EXPECT_THAT(taken_started(), ElementsAre("scan", "run"));
    EXPECT_THAT(taken_log(),
                ElementsAre("mogrt: cannot start a scan: Resource temporarily unavailable\\u2028",
                            "presets: cannot start an index run: Resource temporarily "
                            "unavailable\\u2028"));
    EXPECT_TRUE(core->template_items()->empty());

    refusal.reset();
    core->hello(1, message);
    EXPECT_THAT(taken_started(), ElementsAre("scan", "run"));
    EXPECT_THAT(taken_log(), ElementsAre("mogrt: 0 templates in 2 folders"));
    core->hello(1, message);
    EXPECT_TRUE(taken_started().empty());
}
