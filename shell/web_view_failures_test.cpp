#include "shell/web_view_failures.hpp"

#include <gtest/gtest.h>

using namespace zilk::shell;

TEST(WebViewFailures, ANavigationThatEndsWithoutSuccessFailsItsPageUnlessItWasOnlyCancelled) {
    EXPECT_EQ(navigation_failure(0), "the page did not load: unknown error");
    EXPECT_EQ(navigation_failure(9), "the page did not load: the connection was aborted");
    EXPECT_EQ(navigation_failure(18), "the page did not load: proxy credentials are needed");
    // Statuses of later runtimes, or none at all, still fail the page.
    EXPECT_EQ(navigation_failure(19), "the page did not load: web error 19");
    EXPECT_EQ(navigation_failure(-1), "the page did not load: web error -1");
    // Another navigation took its place and reports for itself.
    EXPECT_EQ(navigation_failure(14), std::nullopt);
}

TEST(WebViewFailures, OnlyTheBrowserAndThePagesOwnProcessTakeAPageAlong) {
    struct Case {
        int kind;
        ProcessFailureReach reach;
    };
    const Case cases[] = {
        {0, ProcessFailureReach::environment}, // the browser process
        {1, ProcessFailureReach::page},        // the page's render process
        {2, ProcessFailureReach::none},        // unresponsive, reported until it answers
        {3, ProcessFailureReach::none},        // a subframe's
        {6, ProcessFailureReach::none},        // the GPU's, made again by the runtime
        {9, ProcessFailureReach::none},        {42, ProcessFailureReach::none},
    };
    for (const auto& c : cases) {
        auto failure = process_failure(c.kind);
        EXPECT_EQ(failure.reach, c.reach) << c.kind;
        EXPECT_EQ(failure.reason.empty(), c.reach == ProcessFailureReach::none) << c.kind;
    }
    EXPECT_EQ(process_failure(0).reason, "the web view's browser process ended");
}

// The web view reports a hanging page again every few seconds until it answers: one line per
// hang, and a new one for a hang after the page answered, loaded again or lost its process.
TEST(WebViewFailures, AHangingPageIsLoggedOncePerHang) {
    constexpr int unresponsive = 2;
    const std::string line = "bar: the page is not responding";
    PageHang hang;
    EXPECT_EQ(hang.process_failed("bar", unresponsive), line);
    for (int report = 0; report < 5; ++report) {
        EXPECT_EQ(hang.process_failed("bar", unresponsive), std::nullopt) << report;
    }
    // Other processes' trouble neither ends the hang nor starts one.
    for (int kind : {3, 4, 6, 42}) {
        EXPECT_EQ(hang.process_failed("bar", kind), std::nullopt) << kind;
        EXPECT_EQ(hang.process_failed("bar", unresponsive), std::nullopt) << kind;
    }
    hang.answered();
    EXPECT_EQ(hang.process_failed("bar", unresponsive), line);
    EXPECT_EQ(hang.process_failed("bar", unresponsive), std::nullopt);
    // A process that ended ends its hang too.
    for (int ended : {0, 1}) {
        EXPECT_EQ(hang.process_failed("bar", ended), std::nullopt);
        EXPECT_EQ(hang.process_failed("bar", unresponsive), line) << ended;
    }
}
