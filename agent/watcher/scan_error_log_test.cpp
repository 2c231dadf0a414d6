#include "agent/watcher/scan_error_log.hpp"

#include "base/utf.hpp"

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
// a bounded number of lines, what it remembers stays bounded too, and the errors it cannot
// remember are counted, never logged one by one again.
TEST(ScanErrorLog, AFloodOfErrorsGivesBoundedLinesAndMemory) {
    const size_t flood = max_remembered_scan_errors + 100;
    Texts errors;
    for (size_t i = 0; i < flood; ++i) {
        errors.push_back(fmt::format("card/{}.mov: Permission denied", i));
    }
    ScanErrorLog log;
    ScanErrorLines first = log.take(errors, t0);
    EXPECT_EQ(first.logged, Texts(errors.begin(), errors.begin() + max_scan_error_lines));
    EXPECT_EQ(first.more, flood - max_scan_error_lines);

    // Those remembered stay quiet; those beyond the bound are counted again, in one line.
    for (auto at : {1s, 2s, 30s}) {
        SCOPED_TRACE(at.count());
        ScanErrorLines again = log.take(errors, t0 + at);
        EXPECT_EQ(again.logged, Texts{});
        EXPECT_EQ(again.more, flood - max_remembered_scan_errors);
    }
    const auto unremembered = errors.begin() + max_remembered_scan_errors;
    ScanErrorLines remembered = log.take(Texts(errors.begin(), unremembered), t0 + 31s);
    EXPECT_EQ(remembered.logged, Texts{});
    EXPECT_EQ(remembered.more, 0u);

    // Once the remembered ones have stayed away a minute, the others are logged, once.
    ScanErrorLines rest = log.take(Texts(unremembered, errors.end()), t0 + 92s);
    EXPECT_EQ(rest.logged, Texts(unremembered, errors.end()));
    EXPECT_EQ(log.take(Texts(unremembered, errors.end()), t0 + 93s).logged, Texts{});
}

// A text of any length is remembered and logged in a bounded size, keeping the folder it starts
// with and the reason it ends with, and cut between characters.
TEST(ScanErrorLog, ALongTextIsCappedAndStillLoggedOnce) {
    std::string deep = "/Volumes/Share";
    while (deep.size() < 100000) {
        deep += "/Größe-ü";
    }
    const std::string a = deep + "/a.mov: Permission denied";
    const std::string b = deep + "/b.mov: Permission denied";
    ScanErrorLog log;
    ScanErrorLines lines = log.take({a, b, a}, t0);
    ASSERT_EQ(lines.logged.size(), 2u);
    for (const std::string& text : lines.logged) {
        EXPECT_LE(text.size(), max_scan_error_text);
        EXPECT_TRUE(is_valid_utf8(text)) << text;
        EXPECT_TRUE(text.starts_with("/Volumes/Share/Gr")) << text;
    }
    EXPECT_TRUE(lines.logged[0].ends_with("/a.mov: Permission denied"));
    EXPECT_TRUE(lines.logged[1].ends_with("/b.mov: Permission denied"));
    EXPECT_EQ(log.take({b, a}, t0 + 1s).logged, Texts{});

    const std::string shorter = "card/x.mov: Permission denied";
    EXPECT_EQ(capped_scan_error(shorter), shorter);
}

} // namespace
} // namespace zilk::watcher
