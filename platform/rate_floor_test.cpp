#include "platform/rate_floor.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zilk::platform {
namespace {

using namespace std::chrono_literals;
const RateFloorWatch::time_point t0{};

TEST(RateFloorWatch, EachWindowMustBringItsBytes) {
    struct Step {
        std::chrono::milliseconds at;
        uint64_t bytes;
        bool failed; // just after the bytes are added
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // A floor of 100 bytes a second, counted from the start of connecting.
    const std::vector<Case> cases = {
        {"a slow first window", {{999ms, 99, false}, {1000ms, 0, true}}},
        {"the bytes restart the window when they are in",
         {{500ms, 60, false}, {900ms, 40, false}, {1899ms, 0, false}, {1900ms, 0, true}}},
        {"bytes beyond the floor do not carry over",
         {{100ms, 250, false}, {1099ms, 99, false}, {1100ms, 0, true}}},
        {"a stalled transfer fails without bytes", {{2500ms, 0, true}}},
    };
    for (const Case& c : cases) {
        RateFloorWatch watch(RateFloor{100, 1000ms}, t0);
        for (const Step& step : c.steps) {
            watch.add(step.bytes, t0 + step.at);
            EXPECT_EQ(watch.failed(t0 + step.at), step.failed)
                << c.name << " at " << step.at.count() << " ms";
        }
    }
}

TEST(RateFloorWatch, WaitsEndAtTheWindowsEndOrTheDeadline) {
    RateFloorWatch watch(RateFloor{100, 1000ms}, t0);
    EXPECT_EQ(watch.wait_end(t0 + 20s), t0 + 1000ms);
    EXPECT_EQ(watch.wait_end(t0 + 300ms), t0 + 300ms);
    watch.add(100, t0 + 700ms);
    EXPECT_EQ(watch.wait_end(t0 + 20s), t0 + 1700ms);
}

TEST(RateFloorWatch, NoFloorNeverFailsNorShortensAWait) {
    RateFloorWatch watch(RateFloor{}, t0);
    watch.add(0, t0 + 1h);
    EXPECT_FALSE(watch.failed(t0 + 1h));
    EXPECT_EQ(watch.wait_end(t0 + 20s), t0 + 20s);
}

} // namespace
} // namespace zilk::platform
