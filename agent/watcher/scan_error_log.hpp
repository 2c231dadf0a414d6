#pragma once
// Which of a watched folder's scan errors go to the log. A folder that refuses the agent, or a
// link that leads nowhere, gives the same errors at every pass, and passes may come every half
// second: an error is logged when it comes, not again while it keeps coming.
#include "agent/watcher/folder_pass.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zilk::watcher {

// An error that no pass has met for this long is logged again when it comes back. Longer than
// the longest time between two passes of a folder that is there (30 s), so that an error that
// every pass meets is never taken for one that came back.
inline constexpr auto scan_error_quiet_time = std::chrono::minutes(1);
// A pass logs at most this many errors one by one, and how many more in one line.
inline constexpr size_t max_scan_error_lines = 100;
// The texts a folder remembers; new errors beyond them are only counted, at every pass.
inline constexpr size_t max_remembered_scan_errors = 10000;
// The longest text remembered and logged, in bytes; a longer one keeps its start and its end.
inline constexpr size_t max_scan_error_text = 1024;

// The error as it is remembered and logged: at most max_scan_error_text bytes, cut between
// characters.
std::string capped_scan_error(std::string_view error);

struct ScanErrorLines {
    std::vector<std::string> logged; // one line each, in the pass's order
    size_t more = 0;                 // errors to log beyond those
};

class ScanErrorLog {
public:
    // The errors of one pass at `now` that the log gets: those that no pass met within the
    // quiet time before. An error text that changes is another error. A new error that finds
    // the folder's texts full is only counted in `more`, at every pass that meets it.
    ScanErrorLines take(const std::vector<std::string>& errors, MonotonicTime now);

private:
    std::unordered_map<std::string, MonotonicTime> last_met_;
};

} // namespace zilk::watcher
