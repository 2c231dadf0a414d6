#include "agent/watcher/path_text.hpp"

#include "base/utf.hpp"

#include <gtest/gtest.h>
#include <set>

namespace zilk::watcher {
namespace {

const std::string mark = "\xEF\xBF\xBD"; // U+FFFD

TEST(NameText, BytesThatAreNotUtf8GetTextThatNamesThemAlone) {
    struct Case {
        std::string name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a.mov", "a.mov"},
        {"Ä é.mov", "Ä é.mov"},
        {"a\xFF.mov", "a" + mark + "FF.mov"},
        {"a\xFE.mov", "a" + mark + "FE.mov"},
        {"a\xE2\x82.mov", "a" + mark + "E2" + mark + "82.mov"}, // a sequence cut short
        {"a\xC0\xAF", "a" + mark + "C0" + mark + "AF"},         // an overlong "/"
        // The name's own U+FFFD stays, and is doubled only where it would read as an escape.
        {mark + ".mov", mark + ".mov"},
        {"a" + mark + "x", "a" + mark + "x"},
        {"a" + mark + "FF.mov", "a" + mark + mark + "FF.mov"},
        {"a" + mark + "\xFF", "a" + mark + mark + mark + "FF"},
        {mark + mark, mark + mark + mark},
        {"a" + mark + "ff", "a" + mark + "ff"},
    };
    std::set<std::string> texts;
    for (const Case& c : cases) {
        const std::string text = name_text_from_bytes(c.name);
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_TRUE(is_valid_utf8(text)) << c.name;
        EXPECT_EQ(name_bytes_from_text(text), c.name) << c.name;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), cases.size()); // no two names share a text
}

TEST(NameText, UnpairedSurrogatesGetTextThatNamesThemAlone) {
    struct Case {
        std::u16string name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {u"a.mov", "a.mov"},
        {u"\u00C4\U0001F600.mov", "\xC3\x84\xF0\x9F\x98\x80.mov"}, // a pair is one character
        {u"a\xD800.mov", "a" + mark + "D800.mov"},
        {u"a\xDC00.mov", "a" + mark + "DC00.mov"},
        {u"\xDBFF\xDBFF\xDC00", mark + "DBFF\xF4\x8F\xB0\x80"}, // the second high pairs
        {u"\xDC00\xD800", mark + "DC00" + mark + "D800"},       // the wrong way round
        {u"a\xFFFD.mov", "a" + mark + ".mov"},
        {u"a\xFFFD"
         u"D800",
         "a" + mark + mark + "D800"},
        {u"a\xFFFD\xD800", "a" + mark + mark + mark + "D800"},
    };
    std::set<std::string> texts;
    for (const Case& c : cases) {
        const std::string text = name_text_from_utf16(c.name);
        EXPECT_EQ(text, c.text) << text;
        EXPECT_TRUE(is_valid_utf8(text)) << text;
        EXPECT_TRUE(name_utf16_from_text(text) == c.name) << text;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), cases.size());
}

TEST(NameText, TheSystemsNameComesBackFromItsText) {
#ifdef _WIN32
    const std::filesystem::path::string_type name = L"clip\xD800.mov";
#else
    const std::filesystem::path::string_type name = "clip\xFF.mov";
#endif
    const std::string text = native_name_text(name);
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_EQ(path_from_name_text(text).native(), name);
    EXPECT_EQ(path_from_name_text("sub/" + text).filename().native(), name);
}

TEST(FolderText, OneSpellingPerFolder) {
    struct Case {
        PathStyle style;
        std::string text;
        std::string normal;
    };
    const auto W = PathStyle::windows;
    const auto P = PathStyle::posix;
    const std::vector<Case> cases = {
        {W, "D:\\Footage", "D:\\Footage"},
        {W, "d:/media//footage/", "d:\\media\\footage"},
        {W, "D:\\Media\\footage\\.\\", "D:\\Media\\footage"},
        {W, "D:\\Media\\sub\\..\\footage", "D:\\Media\\footage"},
        {W, "D:\\..\\..\\footage", "D:\\footage"},
        {W, "D:\\", "D:\\"},
        {W, "D:\\\\", "D:\\"},
        {W, "D:\\x\\..", "D:\\"},
        {W, "\\\\srv\\share\\Footage\\", "\\\\srv\\share\\Footage"},
        {W, "\\\\srv\\share\\..\\..\\x", "\\\\srv\\share\\x"},
        {W, "D:", "D:"},
        {W, "D:footage", "D:footage"},
        {W, "/Volumes/Media/Shoot", "\\Volumes\\Media\\Shoot"},
        {W, "Shoot", "Shoot"},
        {W, "..\\..\\Shoot", "..\\..\\Shoot"},
        {W, "", ""},
        {P, "/media/footage", "/media/footage"},
        {P, "/media//footage/./", "/media/footage"},
        {P, "/media/sub/../footage", "/media/sub/../footage"}, // links decide
        {P, "/", "/"},
        {P, "//", "/"},
        {P, "D:\\Footage", "D:\\Footage"},
        {P, "footage/.", "footage"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normal_folder_text(c.text, c.style), c.normal) << c.text;
    }
}

} // namespace
} // namespace zilk::watcher
