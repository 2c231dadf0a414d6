#pragma once
// The window tests need a display. Run alone without one they are skipped; under scripts/test
// (ZILK_TEST_EVERYTHING=1), which starts one, a missing display is a fault of the run and the
// test fails.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string_view>

namespace zilk::test {

inline bool everything_runs() {
    const char* value = std::getenv("ZILK_TEST_EVERYTHING");
    return value && std::string_view(value) == "1";
}

} // namespace zilk::test

// Ends the test: a failure under scripts/test, else a skip.
#define ZILK_NO_DISPLAY_FOR_WINDOWS()                                                              \
    do {                                                                                           \
        if (::zilk::test::everything_runs()) {                                                     \
            FAIL() << "no display for windows, and scripts/test runs every test";                  \
        }                                                                                          \
        GTEST_SKIP() << "no display for windows";                                                  \
    } while (false)
