#include "shell/title_strip.hpp"

#include <gtest/gtest.h>

namespace zilk::shell {
namespace {

TEST(TitleStrip, CoversTheTopLessTheButtonsAtTheRight) {
    // The setup window's strip: 41 logical pixels high, its close button in the last 47.
    const TitleStrip strip{41, 47};
    struct Case {
        double scale;
        Point point;
        bool on;
    };
    for (auto c :
         {Case{1.0, {0, 0}, true}, Case{1.0, {512, 40}, true},
          Case{1.0, {513, 20}, false}, // the close button
          Case{1.0, {100, 41}, false}, // below the strip
          Case{1.0, {-1, 5}, false}, Case{1.5, {100, 61}, true}, Case{1.5, {100, 62}, false},
          Case{1.5, {768, 10}, true}, Case{1.5, {769, 10}, false}}) {
        int width = static_cast<int>(560 * c.scale);
        EXPECT_EQ(on_title_strip(strip, c.scale, width, c.point), c.on)
            << c.scale << " at " << c.point.x << "," << c.point.y;
    }
}

} // namespace
} // namespace zilk::shell
