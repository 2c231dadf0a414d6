#include "agent/launcher/bar_geometry.hpp"

#include <gtest/gtest.h>
#include <limits>

using namespace zilk;
using namespace zilk::launcher;

TEST(BarGeometry, SizeFromTheSettings) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Json section;
        BarSize size;
    };
    const Case cases[] = {
        {Json::object(), {560, 416}},
        {Json(nullptr), {560, 416}},
        {{{"barSize", "big"}}, {560, 416}},
        {{{"barSize", {{"width", 700}, {"height", 500.5}}}}, {700, 500.5}},
        {{{"barSize", {{"width", "700"}, {"height", true}}}}, {560, 416}},
        {{{"barSize", {{"width", 100}, {"height", 5000}}}}, {400, 1600}},
        {{{"barSize", {{"width", 9000}, {"height", -3}}}}, {2400, 200}},
        {{{"barSize", {{"width", 800}}}}, {800, 416}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_bar_size(c.section), c.size) << c.section.dump();
    }
    EXPECT_EQ(clamp_bar_size(inf, std::nan("")), (BarSize{560, 416}));
    EXPECT_EQ(clamp_bar_size(-inf, 100), (BarSize{560, 200}));
    EXPECT_EQ(clamp_bar_size(-5, 100), (BarSize{400, 200}));
}

TEST(BarGeometry, StoredSizeIsRoundedAndWrittenAsFloatingPoint) {
    EXPECT_EQ(bar_size_setting(clamp_bar_size(100, 5000)).dump(),
              R"({"height":1600.0,"width":400.0})");
    EXPECT_EQ(bar_size_setting({640.5, 415.4}).dump(), R"({"height":415.0,"width":641.0})");
}

TEST(BarGeometry, PlacedCentredAcrossAndASixthDownTheHost) {
    EXPECT_EQ(bar_position_over({0, 0, 1920, 1080}, 632), (shell::Point{644, 180}));
    // Off the primary monitor and with odd sizes: divisions truncate toward zero.
    EXPECT_EQ(bar_position_over({-1920, 100, -1, 1100}, 632), (shell::Point{-1277, 266}));
    EXPECT_EQ(bar_position_over({0, 0, 500, 300}, 632), (shell::Point{-66, 50}));
    EXPECT_EQ(bar_position_over({10, 10, 10, 10}, 0), (shell::Point{10, 10}));
}

TEST(BarGeometry, ResizeKeepsTheCentreAndTheTopEdge) {
    struct Case {
        double width;
        double scale;
        BarBounds bounds;
    };
    // A 632-pixel bar at x 644 (560 wide without margins at scale 1).
    const Case cases[] = {
        {628, 1.0, {{610, 180}, {700, 488}}}, {629, 1.0, {{609, 180}, {702, 488}}},
        {560, 1.0, {{644, 180}, {632, 488}}}, {400, 1.0, {{724, 180}, {472, 488}}},
        {560, 1.5, {{486, 180}, {948, 732}}}, {560, 1.25, {{565, 180}, {790, 610}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resized_bar_bounds({644, 180}, 632, {c.width, 416}, c.scale), c.bounds)
            << c.width << " at " << c.scale;
    }
}
