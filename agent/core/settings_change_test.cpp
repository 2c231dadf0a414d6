#include "agent/core/settings_change.hpp"
#include "agent/core/settings_store.hpp"
#include "base/files.hpp"
#include "base/test_support.hpp"

#include <gtest/gtest.h>

using namespace zilk;
using namespace zilk::core;

namespace {
Json parse(std::string_view text) {
    return parse_json(text).value();
}
} // namespace

TEST(SettingsChange, AppliesEachKindOfChange) {
    struct Case {
        const char* what;
        const char* before;
        const char* changes;
        const char* after;
    };
    const Case cases[] = {
        {"set keeps other keys", R"({"a": 1, "b": 2})",
         R"([{"op": "set", "key": "a", "value": 5}])", R"({"a": 5, "b": 2})"},
        {"remove", R"({"barSize": {"w": 1}, "b": 2})", R"([{"op": "remove", "key": "barSize"}])",
         R"({"b": 2})"},
        {"remove of an absent key", R"({"b": 2})", R"([{"op": "remove", "key": "x"}])",
         R"({"b": 2})"},
        {"put replaces the element in place",
         R"({"commands": [{"id": "a", "name": "A"}, {"id": "m", "name": "from MCP"}]})",
         R"([{"op": "put", "key": "commands", "match": {"id": "a"},
              "value": {"id": "a", "name": "Renamed"}}])",
         R"({"commands": [{"id": "a", "name": "Renamed"}, {"id": "m", "name": "from MCP"}]})"},
        {"put appends a new element", R"({"commands": [{"id": "m"}]})",
         R"([{"op": "put", "key": "commands", "match": {"id": "n"}, "value": {"id": "n"}}])",
         R"({"commands": [{"id": "m"}, {"id": "n"}]})"},
        {"put into a key that is no list", R"({"commands": 3})",
         R"([{"op": "put", "key": "commands", "match": {"id": "n"}, "value": {"id": "n"}}])",
         R"({"commands": [{"id": "n"}]})"},
        {"put matches on every field",
         R"({"pathMappings": [{"from": "a", "to": "x"}, {"from": "a", "to": "y"}]})",
         R"([{"op": "put", "key": "pathMappings", "match": {"from": "a", "to": "y"},
              "value": {"from": "a", "to": "z"}}])",
         R"({"pathMappings": [{"from": "a", "to": "x"}, {"from": "a", "to": "z"}]})"},
        {"put appends when fewer elements match than its nth",
         R"({"pathMappings": [{"from": "a", "to": "b"}, {"from": "c", "to": "d"}]})",
         R"([{"op": "put", "key": "pathMappings", "match": {"from": "a", "to": "b"}, "nth": 1,
              "value": {"from": "a", "to": "b"}}])",
         R"({"pathMappings": [{"from": "a", "to": "b"}, {"from": "c", "to": "d"},
                             {"from": "a", "to": "b"}]})"},
        {"put replaces the nth of equal elements",
         R"({"pathMappings": [{"from": "a", "to": "b"}, {"from": "c", "to": "d"},
                             {"from": "a", "to": "b"}]})",
         R"([{"op": "put", "key": "pathMappings", "match": {"from": "a", "to": "b"}, "nth": 1,
              "value": {"from": "a", "to": "e"}}])",
         R"({"pathMappings": [{"from": "a", "to": "b"}, {"from": "c", "to": "d"},
                             {"from": "a", "to": "e"}]})"},
        {"drop takes one of two equal elements, the first by default",
         R"({"pathMappings": [{"from": "a", "to": "b"}, {"from": "c", "to": "d"},
                             {"from": "a", "to": "b", "n": 2}], "other": [1]})",
         R"([{"op": "drop", "key": "pathMappings", "match": {"from": "a", "to": "b"}}])",
         R"({"pathMappings": [{"from": "c", "to": "d"}, {"from": "a", "to": "b", "n": 2}],
             "other": [1]})"},
        {"drop of the nth equal element",
         R"({"pathMappings": [{"from": "a", "to": "b", "n": 1}, {"from": "a", "to": "b", "n": 2}]})",
         R"([{"op": "drop", "key": "pathMappings", "match": {"from": "a", "to": "b"}, "nth": 1}])",
         R"({"pathMappings": [{"from": "a", "to": "b", "n": 1}]})"},
        {"drop of an nth that is not there", R"({"pathMappings": [{"from": "a", "to": "b"}]})",
         R"([{"op": "drop", "key": "pathMappings", "match": {"from": "a", "to": "b"}, "nth": 1},
             {"op": "drop", "key": "absent", "match": {}}])",
         R"({"pathMappings": [{"from": "a", "to": "b"}]})"},
        {"default fills an absent key and one of another type", R"({"b": "text", "n": 1})",
         R"([{"op": "default", "key": "a", "value": []}, {"op": "default", "key": "b", "value": []},
             {"op": "default", "key": "n", "value": 2.5}])",
         R"({"a": [], "b": [], "n": 1})"},
        {"default keeps a list that is there", R"({"pathMappings": [{"from": "a", "to": "b"}]})",
         R"([{"op": "default", "key": "pathMappings", "value": []}])",
         R"({"pathMappings": [{"from": "a", "to": "b"}]})"},
        {"incomplete elements go",
         R"({"hotkeys": [{"key": "Ctrl+1", "item": {"id": "x"}}, {"key": "", "item": {}},
                         {"key": "Ctrl+2"}, {"key": "Ctrl+3", "item": []}, 7, null],
             "commands": [{"id": "c", "steps": []}, {"id": null, "steps": []}, {"id": "d"},
                          {"name": "no id", "steps": []}, {"id": "e", "steps": {}}]})",
         R"([{"op": "dropIncomplete", "key": "hotkeys", "need": {"key": "text", "item": "object"}},
             {"op": "dropIncomplete", "key": "commands", "need": {"id": "any", "steps": "list"}}])",
         R"({"hotkeys": [{"key": "Ctrl+1", "item": {"id": "x"}}],
             "commands": [{"id": "c", "steps": []}, {"id": null, "steps": []}]})"},
        {"an absent list stays absent, one that is no list becomes empty", R"({"commands": 3})",
         R"([{"op": "dropIncomplete", "key": "hotkeys", "need": {}},
             {"op": "dropIncomplete", "key": "commands", "need": {"id": "any"}}])",
         R"({"commands": []})"},
        {"a list to filter is made when absent", R"({"commands": []})",
         R"([{"op": "dropUnlisted", "key": "favourites", "match": {}, "field": "matchName",
              "in": "commands", "inField": "id"}])",
         R"({"commands": [], "favourites": []})"},
        {"favourites of commands no longer listed go",
         R"({"commands": [{"id": "a"}, {"id": "m"}],
             "favourites": [{"kind": "userCommand", "matchName": "a"},
                            {"kind": "userCommand", "matchName": "gone"},
                            {"kind": "videoEffect", "matchName": "gone"},
                            {"kind": "userCommand", "matchName": "m"}]})",
         R"([{"op": "drop", "key": "commands", "match": {"id": "a"}},
             {"op": "dropUnlisted", "key": "favourites", "match": {"kind": "userCommand"},
              "field": "matchName", "in": "commands", "inField": "id"}])",
         R"({"commands": [{"id": "m"}],
             "favourites": [{"kind": "videoEffect", "matchName": "gone"},
                            {"kind": "userCommand", "matchName": "m"}]})"},
    };
    for (const auto& c : cases) {
        Json section = parse(c.before);
        Json changes = parse(c.changes);
        ASSERT_TRUE(check_settings_changes(changes)) << c.what;
        apply_settings_changes(section, changes);
        EXPECT_EQ(section, parse(c.after)) << c.what;
    }
}

TEST(SettingsChange, RefusesMalformedChangesWhole) {
    const char* bad[] = {
        R"({"op": "set"})",
        R"([{"op": "set", "key": "a"}])",
        R"([{"op": "put", "key": "a", "value": 1}])",
        R"([{"op": "drop", "key": "a", "match": 1}])",
        R"([{"op": "dropUnlisted", "key": "a", "match": {}, "field": "x"}])",
        R"([{"op": "set", "key": "a", "value": 1}, {"op": "rename", "key": "a"}])",
        R"([{"op": "set", "key": "", "value": 1}])",
        R"([{"op": "default", "key": "a"}])",
        R"([{"op": "drop", "key": "a", "match": {}, "nth": -1}])",
        R"([{"op": "put", "key": "a", "match": {}, "value": 1, "nth": 1.5}])",
        R"([{"op": "dropIncomplete", "key": "a"}])",
        R"([{"op": "dropIncomplete", "key": "a", "need": {"id": "number"}}])",
        R"([7])",
    };
    for (const char* text : bad) {
        EXPECT_FALSE(check_settings_changes(parse(text))) << text;
    }
}

// Two writers of one section through the store: the page's change keeps what the other
// writer saved after the page had read the section.
TEST(SettingsChange, ThroughTheStoreKeepsAnotherWritersSave) {
    test::TempDir dir;
    auto file = dir.path() / "settings.json";
    SettingsStore store([&] { return file; }, [](std::string_view) {});
    ASSERT_TRUE(store.save("launcher", parse(R"({"commands": [{"id": "a", "name": "A"}]})")));
    Json page_copy = store.load_section("launcher");
    ASSERT_TRUE(store.update("launcher", [](Json& s) {
        s["commands"].push_back(parse(R"({"id": "m", "name": "from MCP"})"));
    }));
    Json changes = parse(R"([{"op": "put", "key": "commands", "match": {"id": "a"},
                              "value": {"id": "a", "name": "Renamed"}}])");
    ASSERT_TRUE(store.update("launcher", [&](Json& s) { apply_settings_changes(s, changes); }));
    EXPECT_EQ(
        store.load_section("launcher"),
        parse(
            R"({"commands": [{"id": "a", "name": "Renamed"}, {"id": "m", "name": "from MCP"}]})"));
    EXPECT_EQ(page_copy["commands"].size(), 1u);
}
