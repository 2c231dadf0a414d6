#include "agent/watcher/scan_error_log.hpp"

namespace zilk::watcher {

ScanErrorLines ScanErrorLog::take(const std::vector<std::string>& errors, MonotonicTime now) {
    std::erase_if(last_met_,
                  [&](const auto& met) { return now - met.second >= scan_error_quiet_time; });
    ScanErrorLines lines;
    for (const std::string& error : errors) {
        if (auto met = last_met_.find(error); met != last_met_.end()) {
            met->second = now;
            continue;
        }
        if (last_met_.size() < max_remembered_scan_errors) {
            last_met_.emplace(error, now);
        }
        if (lines.logged.size() < max_scan_error_lines) {
            lines.logged.push_back(error);
        } else {
            ++lines.more;
        }
    }
    return lines;
}

} // namespace zilk::watcher
