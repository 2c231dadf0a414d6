#include "agent/hostinput/chord.hpp"
#include "base/files.hpp"
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zilk::hostinput {
namespace {

struct ParseCase {
    const char* text;
    std::optional<Chord> want;
};

Chord chord(std::uint32_t key, bool ctrl = false, bool alt = false, bool shift = false) {
    return Chord{key, ctrl, alt, shift};
}

TEST(ChordTest, ParsesTexts) {
    const ParseCase cases[] = {
        {"Alt+Space", chord(0x20, false, true)},
        {"alt+Space", chord(0x20, false, true)},
        {"ALT+Space", chord(0x20, false, true)},
        {"Alt + Space", chord(0x20, false, true)},
        {"\u00a0Alt\u3000+\tSpace\u2003", chord(0x20, false, true)},
        {"alt+space", std::nullopt},
        {"ctrl+k", chord(0x4B, true)},
        {"Ctrl+K", chord(0x4B, true)},
        {"Option+Control+K", chord(0x4B, true, true)},
        {"shift+Shift+ctrl+7", chord(0x37, true, false, true)},
        {"Win+K", std::nullopt},
        {"Cmd+K", std::nullopt},
        {"Ctrl++", std::nullopt},
        {"+K", std::nullopt},
        {"Ctrl+", std::nullopt},
        {"F8", chord(0x77)},
        {"F", chord(0x46)},
        {"F24", chord(0x87)},
        {"F05", chord(0x74)},
        {"F25", std::nullopt},
        {"F0", std::nullopt},
        {"f5", std::nullopt},
        {"F+5", std::nullopt},
        {"F 5", std::nullopt},
        {"F99999999999999999999", std::nullopt},
        {"Num9", chord(0x69)},
        {"Num0", chord(0x60)},
        {"Num10", std::nullopt},
        {"num1", std::nullopt},
        {"Num", std::nullopt},
        {"NumAdd", chord(0x6B)},
        {"Space", chord(0x20)},
        {"space", std::nullopt},
        {"Shift+;", chord(0xBA, false, false, true)},
        {"Ctrl+\\", chord(0xDC, true)},
        {"'", chord(0xDE)},
        {"PageDown", chord(0x22)},
        {"Ctrl+Alt+Shift+W", chord(0x57, true, true, true)},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\u2028", std::nullopt},
        {"Ctrl+\xc3", std::nullopt},
        {"\xe2\x80", std::nullopt},
        {"*", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_chord(c.text), c.want) << "text: " << c.text;
    }
}

// The table the settings page and the bar are held to (agent/web/shared/chords.test.mjs): a
// chord the pages store is one the agent binds.
TEST(ChordTest, ReadsTheTextsAsThePagesDo) {
    const char* root = std::getenv("ZILK_SOURCE_DIR");
    auto text = read_file(
        path_from_utf8(std::string(root ? root : ".") + "/agent/web/shared/chord_texts.json"));
    ASSERT_TRUE(text) << text.error();
    auto table = parse_json(*text);
    ASSERT_TRUE(table) << table.error();
    ASSERT_FALSE(table->at("cases").empty());
    for (const auto& c : table->at("cases")) {
        auto chord = parse_chord(c[0].get<std::string>());
        EXPECT_EQ(chord ? format_chord(*chord) : "null",
                  c[1].is_null() ? "null" : c[1].get<std::string>())
            << "text: " << c[0];
    }
}

TEST(ChordTest, FormatsChords) {
    const std::pair<Chord, const char*> cases[] = {
        {chord(0x57, true, true, true), "Ctrl+Alt+Shift+W"},
        {chord(0x20, false, true), "Alt+Space"},
        {chord(0x4B, true, false, true), "Ctrl+Shift+K"},
        {chord(0xBA, false, false, true), "Shift+;"},
        {chord(0x30), "0"},
        {chord(0x65), "Num5"},
        {chord(0x70), "F1"},
        {chord(0x87), "F24"},
        {chord(0x6F), "NumDivide"},
        {chord(0x6C), "0x6C"},
        {chord(0x5B, true), "Ctrl+0x5B"},
        {chord(0x1FF), "0x1FF"},
    };
    for (const auto& [c, want] : cases) {
        EXPECT_EQ(format_chord(c), want);
    }
}

// Every printable key parses back to itself, with every set of modifiers; keys without a name
// print as hexadecimal and do not parse.
TEST(ChordTest, PrintedChordsParseBack) {
    for (std::uint32_t key = 0; key < 0x100; ++key) {
        for (int mods = 0; mods < 8; ++mods) {
            Chord c = chord(key, mods & 1, mods & 2, mods & 4);
            std::string text = format_chord(c);
            auto back = parse_chord(text);
            if (text.find("0x") != std::string::npos) {
                EXPECT_FALSE(back.has_value()) << text;
            } else {
                EXPECT_EQ(back, c) << text;
            }
        }
    }
}

} // namespace
} // namespace zilk::hostinput
