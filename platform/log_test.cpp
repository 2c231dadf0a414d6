#include "base/files.hpp"
#include "base/version.hpp"
#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "platform/log_capture.hpp"
#include "platform/test_data_folder.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <thread>

using namespace zilk;

namespace {
// Closes the log before the test's data folder goes away.
struct LogScope : test::DataFolderScope {
    ~LogScope() { platform::close_agent_log_for_tests(); }
};

std::vector<std::string> lines_of(const std::filesystem::path& file) {
    auto text = read_file(file);
    std::vector<std::string> lines;
    if (!text) {
        return lines;
    }
    EXPECT_TRUE(text->empty() || text->back() == '\n') << "a line is cut short";
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The text of a line after its time stamp; fails when the stamp is malformed.
std::string text_of(const std::string& line) {
    static const std::regex stamp("^(0|[1-9][0-9]*) ");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, stamp)) << line;
    return m.empty() ? line : m.suffix().str();
}
} // namespace

TEST(AgentLog, FileTimeConversionTruncatesAndClampsBefore1970) {
    constexpr uint64_t epoch = 116444736000000000ULL;
    struct Case {
        uint64_t ticks;
        int64_t ms;
    } cases[] = {{0, 0},
                 {epoch - 1, 0},
                 {epoch, 0},
                 {epoch + 9999, 0},
                 {epoch + 10000, 1},
                 {epoch + 17'000'000'000'000'009ULL, 1'700'000'000'000}};
    for (const auto& c : cases) {
        EXPECT_EQ(platform::unix_ms_from_file_time(c.ticks), c.ms) << c.ticks;
    }
    EXPECT_GT(platform::precise_unix_time_ms(), 1'700'000'000'000);
}

TEST(AgentLog, RunsTurnOverThePreviousLog) {
    LogScope scope;
    auto logs = scope.data_folder() / "logs";

    platform::open_agent_log({});
    platform::write_log_line("first run");
    auto first = lines_of(logs / "agent.log");
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(text_of(first[0]), "Zilk agent " ZILK_VERSION " starting");
    EXPECT_EQ(text_of(first[1]), "products: none");
    EXPECT_FALSE(std::filesystem::exists(logs / "agent.prev.log"));

    platform::open_agent_log({"zilk.launcher", "zilk.watcher"});
    EXPECT_EQ(lines_of(logs / "agent.prev.log"), first);
    auto second = lines_of(logs / "agent.log");
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(text_of(second[1]), "products: zilk.launcher, zilk.watcher");

    platform::open_agent_log({""});
    EXPECT_EQ(lines_of(logs / "agent.prev.log"), second);
    EXPECT_EQ(text_of(lines_of(logs / "agent.log")[1]), "products: ");
}

TEST(AgentLog, TextIsWrittenUnchangedAndThreadsNeverInterleave) {
    LogScope scope;
    platform::open_agent_log({"zilk.launcher"});
    platform::write_log_line("two\nlines");

    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                platform::write_log_line("writer " + std::to_string(t) + " line " +
                                         std::to_string(i) + std::string(100, 'x'));
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }

    auto lines = lines_of(scope.data_folder() / "logs" / "agent.log");
    ASSERT_EQ(lines.size(), 2u + 2u + 8u * 200u);
    EXPECT_EQ(text_of(lines[2]), "two");
    EXPECT_EQ(lines[3], "lines");
    static const std::regex whole("^writer [0-7] line [0-9]+x{100}$");
    for (size_t i = 4; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(text_of(lines[i]), whole)) << lines[i];
    }
}

TEST(AgentLog, AFileNamedLogsLeavesTheAgentLoggingToStandardErrorOnly) {
    LogScope scope;
    ASSERT_TRUE(create_folders(scope.data_folder()));
    ASSERT_TRUE(write_file(scope.data_folder() / "logs", "not a folder"));
    platform::open_agent_log({});
    platform::write_log_line("still running");
    EXPECT_EQ(read_file(scope.data_folder() / "logs").value_or(""), "not a folder");
}

TEST(AgentLog, OutsideTextIsEscapedAndCut) {
    struct Case {
        std::string outside;
        std::string text;
        std::string quoted;
    } cases[] = {
        {"", "", R"("")"},
        {R"(C:\Media\a "b".mov)", R"(C:\Media\a "b".mov)", R"("C:\\Media\\a \"b\".mov")"},
        {"one\n1797180000000 bridge: FORGED LINE", R"(one\n1797180000000 bridge: FORGED LINE)",
         R"("one\n1797180000000 bridge: FORGED LINE")"},
        {"cr\rtab\tnul" + std::string(1, '\0') + "esc\x1B", R"(cr\rtab\tnul\u0000esc\u001B)",
         R"("cr\rtab\tnul\u0000esc\u001B")"},
        // DEL, C1 (NEL among them) and the Unicode line and paragraph separators
        {"a\x7F"
         "b\xC2\x85"
         "c\xC2\x9F"
         "d\xE2\x80\xA8"
         "e\xE2\x80\xA9",
         R"(a\u007Fb\u0085c\u009Fd\u2028e\u2029)", R"("a\u007Fb\u0085c\u009Fd\u2028e\u2029")"},
        // printable text beyond ASCII stays; broken UTF-8 shows its bytes
        {"Zoë – 日本 \xF0\x9F\x8E\xAC", "Zoë – 日本 \xF0\x9F\x8E\xAC",
         "\"Zoë – 日本 \xF0\x9F\x8E\xAC\""},
        {"bad\xFF\xC3(\xED\xA0\x80", R"(bad\xFF\xC3(\xED\xA0\x80)",
         R"("bad\xFF\xC3(\xED\xA0\x80")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::log_text(c.outside), c.text) << c.outside;
        EXPECT_EQ(platform::log_quoted(c.outside), c.quoted) << c.outside;
    }
}

TEST(AgentLog, LongOutsideTextIsCutAtTheLimitWithAMark) {
    const std::string mark(platform::cut_mark);
    std::string exact(platform::outside_text_limit, 'x');
    EXPECT_EQ(platform::log_text(exact), exact);
    EXPECT_EQ(platform::log_text(exact + "y"), exact + mark);
    EXPECT_EQ(platform::log_quoted(exact + "y"), "\"" + exact + "\"" + mark);

    // Neither an escape nor a character is split by the cut.
    std::string near(platform::outside_text_limit - 1, 'x');
    EXPECT_EQ(platform::log_text(near + "\n"), near + mark);
    EXPECT_EQ(platform::log_text(near + "é"), near + mark);

    // A huge text costs one bounded line.
    std::string huge(64 * 1024 * 1024, '\n');
    std::string line = platform::log_text(huge);
    EXPECT_LE(line.size(), platform::outside_text_limit + mark.size());
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_TRUE(line.ends_with(mark));
}

// What the tests take for a line kept whole: no raw break of any kind the log's quoting
// escapes, whichever reader it would break a line for.
TEST(AgentLog, ACaptureTellsARawLineBreakFromItsEscape) {
    const std::string breaks[] = {"\r",       "\x0B",         "\x1B",         "\x7F", "\xC2\x85",
                                  "\xC2\x9F", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xFF", "\xC3"};
    for (const auto& raw : breaks) {
        test::LogCapture log;
        platform::write_log_line("outside: a" + raw + "b");
        EXPECT_FALSE(log.kept_on_its_line("outside: a")) << platform::log_text(raw);
        EXPECT_FALSE(test::LogCapture::holds_line_break(platform::log_text("a" + raw + "b")))
            << platform::log_text(raw);
    }
    test::LogCapture log;
    platform::write_log_line("outside: " + platform::log_text(test::hostile_text));
    EXPECT_TRUE(log.kept_on_its_line("outside: " + platform::log_text(test::hostile_text)));
    // Text beyond ASCII that breaks nothing is kept as it is.
    EXPECT_FALSE(test::LogCapture::holds_line_break("Zoë – 日本 \u2027\u00A0…"));
}
