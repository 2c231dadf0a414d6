#include "agent/watcher/scan_error_log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zilk::watcher {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

const MonotonicTime t0 = MonotonicTime{} + 1000h;

TEST(ScanErrorLog, LogsAnErrorOnceUntilItChangesOrStaysAwayAMinute) {
    const std::string a = "card: Permission denied";
    const std::string b = "card/x.mov: Permission denied";
    const std::string b_changed = "card/x.mov: Input/output error";
    struct Pass {
        std::chrono::seconds at;
        Texts errors, logged;
    };
    const Pass passes[] = {
        {0s, {a, b}, {a, b}},
        {1s, {a, b}, {}},
        {2s, {}, {}},                           // the folder lets the agent in for a pass
        {3s, {b, a}, {}},                       // and refuses it again: still the same errors
        {4s, {a, b_changed}, {b_changed}},      // another text is another error
        {63s, {a}, {}},                         // 59 s after it was last met
        {124s, {a, b_changed}, {a, b_changed}}, // away for a minute or more: logged again
        {125s, {a, b_changed}, {}},
    };
    ScanErrorLog log;
    for (const Pass& pass : passes) {
        SCOPED_TRACE(pass.at.count());
        ScanErrorLines lines = log.take(pass.errors, t0 + pass.at);
        EXPECT_EQ(lines.logged, pass.logged);
        EXPECT_EQ(lines.more, 0u);
    }
}

// A folder of more refusing entries than the log remembers, at pass after pass: each pass logs
// a bounded number of lines, and what it remembers stays bounded too.
TEST(ScanErrorLog, AFloodOfErrorsGivesBoundedLinesAndMemory) {
    const size_t flood = 2 * max_remembered_scan_errors;
    Texts errors;
    for (size_t i = 0; i < flood; ++i) {
        errors.push_back(fmt::format("card/{}.mov: Permission denied", i));
    }
    ScanErrorLog log;
    ScanErrorLines first = log.take(errors, t0);
    EXPECT_EQ(first.logged, Texts(errors.begin(), errors.begin() + max_scan_error_lines));
    EXPECT_EQ(first.more, flood - max_scan_error_lines);

    // Those remembered stay quiet; those beyond the bound are counted again, in one line.
    ScanErrorLines second = log.take(errors, t0 + 1s);
    const auto unremembered = errors.begin() + max_remembered_scan_errors;
    EXPECT_EQ(second.logged, Texts(unremembered, unremembered + max_scan_error_lines));
    EXPECT_EQ(second.more, flood - max_remembered_scan_errors - max_scan_error_lines);
    ScanErrorLines remembered = log.take(Texts(errors.begin(), unremembered), t0 + 2s);
    EXPECT_EQ(remembered.logged, Texts{});
    EXPECT_EQ(remembered.more, 0u);
}

} // namespace
} // namespace zilk::watcher
