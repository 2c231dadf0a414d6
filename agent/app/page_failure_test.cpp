#include "agent/app/page_failure.hpp"
#include "platform/log_capture.hpp"

#include <gtest/gtest.h>

namespace zilk::app {
namespace {

TEST(PageFailure, TheLaunchersWindowsAreMadeAgainOnceUnderARunningAgentAndEndItOtherwise) {
    using enum PageFailureStep;
    struct Case {
        const char* label;
        bool loaded;
        bool made_again;
        PageFailureStep step;
    };
    const Case cases[] = {
        // Never loaded: the runtime cannot show it, as at start-up.
        {"bar", false, false, end_agent},
        {"toast", false, false, end_agent},
        // Loaded, then lost under a running agent.
        {"bar", true, false, make_again},
        {"toast", true, false, make_again},
        // Made again already, in whatever state.
        {"bar", true, true, end_agent},
        {"toast", false, true, end_agent},
        // The settings window is closed in every state, as any window but the Launcher's.
        {"settings", false, false, close_window},
        {"settings", true, false, close_window},
        {"settings", true, true, close_window},
        {"Bar", true, false, close_window},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page_failure_step(c.label, c.loaded, c.made_again), c.step)
            << c.label << " loaded " << c.loaded << " made again " << c.made_again;
    }
}

// The error holds the system's and the web view's own words: the line keeps them on it.
TEST(PageFailure, TheLogLineKeepsTheErrorOnItAndTheEndOfTheAgentToTheEntry) {
    using enum PageFailureStep;
    const std::string& error = test::hostile_text;
    const std::string shown = platform::log_text(error);
    EXPECT_EQ(page_failure_line(close_window, "settings", error),
              "settings: cannot open window: " + shown);
    EXPECT_EQ(page_failure_line(make_again, "bar", error),
              "bar: " + shown + "; making the window again");
    EXPECT_EQ(
        page_failure_line(make_again, "bar", "cannot show the page: the page's process ended"),
        "bar: cannot show the page: the page's process ended; making the window again");
    EXPECT_EQ(page_failure_line(end_agent, "bar", error), std::nullopt);
}

} // namespace
} // namespace zilk::app
