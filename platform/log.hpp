#pragma once
// The agent's log: `logs/agent.log` in the data folder, one line per event, each the time in
// milliseconds since 1970, a blank and the text; every line also goes to standard error.
// Failures to write are ignored.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::platform {

// Starts the log for this run: the previous run's log becomes `agent.prev.log`, then the
// first two lines (the version line and the products line) are written. Called once, by the
// first instance only; processes that never call it log to standard error only.
void open_agent_log(const std::vector<std::string>& product_ids);

// Appends one line. Safe from any thread, before the log is open as well as after.
void write_log_line(std::string_view text);

// How text from outside the process (a plug-in's message, a link) goes into a log line: so
// that it can neither start a line of its own nor make one grow without bound, control
// characters (C0, DEL, C1) and the Unicode line and paragraph separators are written as
// escapes (\n, \r, \t, \u00XX, \u2028), bytes that are not UTF-8 as \xNN, and what goes
// past `outside_text_limit` bytes of the written form is cut off and marked with `cut_mark`.
// Backslashes stay as they are, so that paths read as paths.
std::string log_text(std::string_view outside);
// The same between double quotes, with double quotes and backslashes escaped as well; the
// mark of a cut text follows the closing quote.
std::string log_quoted(std::string_view outside);

inline constexpr std::size_t outside_text_limit = 4096;
inline constexpr std::string_view cut_mark = "\u2026[cut]";

// Tests only: closes the log file, so that its folder can be removed (Windows keeps a folder
// that holds an open file).
void close_agent_log_for_tests();

} // namespace zilk::platform
