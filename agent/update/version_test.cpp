#include "agent/update/version.hpp"

#include <gtest/gtest.h>

namespace zilk::update {
namespace {

TEST(VersionTriple, ReadsVersionTextsLeniently) {
    struct Case {
        const char* text;
        VersionTriple want;
    };
    const Case cases[] = {
        {"1.4.6", {1, 4, 6}},
        {" v2.0 ", {2, 0, 0}},
        {"vv3.1.2", {3, 1, 2}},
        {"V1.2.3", {0, 2, 3}},
        {"1.5.0-beta.2", {1, 5, 0}},
        {"1.5.0+7", {1, 5, 0}},
        {"1.x.3", {1, 0, 3}},
        {"1..3", {1, 0, 3}},
        {"1.2.3.4", {1, 2, 3}},
        {"", {0, 0, 0}},
        {"\u00A0\u30001.2\u2003", {1, 2, 0}},
        {"18446744073709551615.18446744073709551616.1", {UINT64_MAX, 0, 1}},
        {"+1.2.3", {0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_version_triple(c.text), c.want) << c.text;
    }
    EXPECT_GT(parse_version_triple("1.10.0"), parse_version_triple("1.9.9"));
    EXPECT_EQ(parse_version_triple("1.5.0"), parse_version_triple("1.5.0-beta"));
}

TEST(ProductName, CapitalisesTheProductWord) {
    EXPECT_EQ(product_display_name("zilk.agent"), "ZILK Agent");
    EXPECT_EQ(product_display_name("zilk.launcher"), "ZILK Launcher");
    EXPECT_EQ(product_display_name("zilk."), "ZILK");
    EXPECT_EQ(product_display_name(""), "ZILK");
    EXPECT_EQ(product_display_name("other"), "ZILK Other");
    // Full Unicode upper-casing of the first character only.
    EXPECT_EQ(product_display_name("zilk.éclair"), "ZILK Éclair");
    EXPECT_EQ(product_display_name("zilk.ßeta"), "ZILK SSeta");
    EXPECT_EQ(product_display_name("zilk.ﬁxé"), "ZILK FIxé");
    EXPECT_EQ(product_display_name("zilk.ǆa"), "ZILK Ǆa");
    EXPECT_EQ(product_display_name("zilk.𐐨x"), "ZILK 𐐀x");
    EXPECT_EQ(product_display_name("zilk.1x"), "ZILK 1x");
}

} // namespace
} // namespace zilk::update
