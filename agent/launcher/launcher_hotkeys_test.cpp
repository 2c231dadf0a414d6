#include "agent/launcher/launcher_hotkeys.hpp"

#include <gtest/gtest.h>

using namespace zilk;
using namespace zilk::launcher;

namespace {

std::vector<std::string> described(const LauncherBindings& bound) {
    std::vector<std::string> out;
    for (const auto& b : bound.bindings) {
        out.push_back(b.id + " " + hostinput::format_chord(b.chord) + " " + b.label + " " +
                      (b.app ? std::string(core::host_app_code(*b.app)) : "both") +
                      (b.own_windows ? " own" : ""));
    }
    return out;
}

} // namespace

TEST(LauncherHotkeys, BarKeyNeedsCtrlAltOrAFunctionKey) {
    struct Case {
        Json bar_key;
        std::string bound;
    };
    const Case cases[] = {
        {nullptr, "Alt+Space"},
        {"Ctrl+Shift+K", "Ctrl+Shift+K"},
        {"F5", "F5"},
        {"Shift+F24", "Shift+F24"},
        {"Space", "Alt+Space"},
        {"Shift+K", "Alt+Space"},
        {"Ctrl+Nonsense", "Alt+Space"},
        {42, "Alt+Space"},
        {"alt+k", "Alt+K"},
    };
    for (const auto& c : cases) {
        Json section = c.bar_key.is_null() ? Json::object() : Json{{"barKey", c.bar_key}};
        auto bound = launcher_bindings(section);
        EXPECT_EQ(bound.bar_key_text, c.bound) << c.bar_key.dump();
        ASSERT_EQ(bound.bindings.size(), 1u);
        EXPECT_EQ(described(bound)[0], "bar " + c.bound + " Open the bar both own");
    }
}

TEST(LauncherHotkeys, ItemHotkeysSkipUnusableAndConflictingChords) {
    auto section = parse_json(R"({
        "barKey": "Ctrl+K",
        "hotkeys": [
            {"key": "Ctrl+1", "item": {"id": "videoEffect:blur", "kind": "videoEffect", "name": "Blur"}},
            {"key": "Ctrl+1", "item": {"id": "videoEffect:other", "kind": "videoEffect", "name": "Other"}},
            {"key": "Ctrl+1", "item": {"id": "effect:glow", "kind": "effect", "name": "Glow"}},
            {"key": "Ctrl+K", "item": {"id": "command:marker", "kind": "command", "name": "Marker"}},
            {"key": "K", "item": {"kind": "command", "name": "Plain"}},
            {"key": 5, "item": {"kind": "command"}},
            "Ctrl+2",
            {"key": "Ctrl+2", "item": {"kind": "command", "matchName": "marker"}},
            {"key": "Ctrl+2", "item": {"kind": "comp", "name": "Comp"}},
            {"key": "F9"}
        ]
    })");
    ASSERT_TRUE(section);
    auto bound = launcher_bindings(*section);
    EXPECT_EQ(described(bound), (std::vector<std::string>{
                                    "bar Ctrl+K Open the bar both own",
                                    "item:0 Ctrl+1 Blur ppro",
                                    "item:1 Ctrl+1 Glow aeft",
                                    "item:2 Ctrl+2 ? both",
                                    "item:3 F9 ? both",
                                }));
    ASSERT_EQ(bound.item_hotkeys.size(), 4u);
    EXPECT_EQ(bound.item_hotkeys[1].first, "Ctrl+1");
    EXPECT_EQ(bound.item_hotkeys[1].second["id"], "effect:glow");
    EXPECT_TRUE(bound.item_hotkeys[3].second.is_null());

    // A `hotkeys` that is not an array binds the bar alone.
    EXPECT_EQ(launcher_bindings(Json{{"hotkeys", {{"key", "Ctrl+1"}}}}).bindings.size(), 1u);
}
