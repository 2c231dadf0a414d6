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
