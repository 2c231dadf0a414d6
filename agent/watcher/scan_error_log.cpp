#include "agent/watcher/scan_error_log.hpp"

namespace zilk::watcher {

namespace {

bool continues_a_character(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::string capped_scan_error(std::string_view error) {
    if (error.size() <= max_scan_error_text) {
        return std::string(error);
    }
    // The start names the folder and the end holds the reason: the middle of a deep path goes.
    constexpr std::string_view gap = " … ";
    constexpr size_t head_size = max_scan_error_text / 3;
    const size_t tail_size = max_scan_error_text - head_size - gap.size();
    size_t head_end = head_size;
    while (head_end > 0 && continues_a_character(error[head_end])) {
        --head_end;
    }
    size_t tail_start = error.size() - tail_size;
    while (tail_start < error.size() && continues_a_character(error[tail_start])) {
        ++tail_start;
    }
    std::string capped(error.substr(0, head_end));
    capped += gap;
    capped += error.substr(tail_start);
    return capped;
}

ScanErrorLines ScanErrorLog::take(const std::vector<std::string>& errors, MonotonicTime now) {
    std::erase_if(last_met_,
                  [&](const auto& met) { return now - met.second >= scan_error_quiet_time; });
    ScanErrorLines lines;
    for (const std::string& error : errors) {
        std::string text = capped_scan_error(error);
        if (auto met = last_met_.find(text); met != last_met_.end()) {
            met->second = now;
            continue;
        }
        // One that cannot be remembered would be logged again at every pass: it is counted.
        if (last_met_.size() >= max_remembered_scan_errors) {
            ++lines.more;
            continue;
        }
        last_met_.emplace(text, now);
        if (lines.logged.size() < max_scan_error_lines) {
            lines.logged.push_back(std::move(text));
        } else {
            ++lines.more;
        }
    }
    return lines;
}

} // namespace zilk::watcher
