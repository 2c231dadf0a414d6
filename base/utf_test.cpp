#include "base/utf.hpp"

#include <gtest/gtest.h>

using namespace zilk;

TEST(Utf, SanitizeReplacesEachMaximalInvalidPart) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xFF", "\xEF\xBF\xBD"},
        {"a\xC3", "a\xEF\xBF\xBD"}, // cut short
        {"\xE2\x82"
         "x",
         "\xEF\xBF\xBD"
         "x"},                                                    // truncated 3-byte form
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xF0\x9F\x8E\xAC", "\xF0\x9F\x8E\xAC"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_utf8(c.in), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(Utf, RoundTripsThroughUtf16) {
    std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC";
    std::u16string wide = utf8_to_utf16(text);
    EXPECT_EQ(wide, (std::u16string{u'a', 0xE9, 0x20AC, 0xD83C, 0xDFAC}));
    EXPECT_EQ(utf16_to_utf8(wide), text);
    // Lone surrogates in UTF-16 become replacement characters.
    EXPECT_EQ(utf16_to_utf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");
    EXPECT_EQ(utf8_to_utf16("\xFF"), std::u16string{0xFFFD});
}
