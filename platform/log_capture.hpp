#pragma once
// For tests: points the data folder at a private temporary folder, opens the agent log there
// and reads back the texts of the lines written since, without their times.
#include "base/files.hpp"
#include "base/test_support.hpp"
#include "base/utf.hpp"
#include "platform/environment.hpp"
#include "platform/log.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace zilk::test {

// Text from outside that tries to end its log line and start forged ones (after a line feed,
// after a carriage return), carries other control characters, and runs on past any bound.
inline const std::string hostile_text = "x\n1700000000000 bridge: forged\r1700000000001 bridge: "
                                        "forged\x1b[2K\x7f\xc2\x85\xe2\x80\xa8" +
                                        std::string(5000, 'y');

class LogCapture {
public:
    LogCapture() : saved_(platform::environment_variable("APPDATA")) {
        platform::set_environment_variable("APPDATA", path_to_utf8(dir_.path()));
        platform::open_agent_log({});
    }
    ~LogCapture() {
        // Windows cannot remove a folder that holds an open file.
        platform::close_agent_log_for_tests();
        platform::set_environment_variable(
            "APPDATA", saved_ ? std::optional<std::string_view>(*saved_) : std::nullopt);
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> texts;
        auto content = read_file(platform::data_folder() / "logs" / "agent.log");
        std::istringstream in(content.value_or(""));
        int opening_lines = 2; // the version and products lines
        for (std::string line; std::getline(in, line);) {
            if (opening_lines > 0) {
                --opening_lines;
                continue;
            }
            auto blank = line.find(' ');
            texts.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
        }
        return texts;
    }

    // Whether `text` holds what the log's quoting writes as an escape: a byte that is not
    // UTF-8, a C0 or C1 control, DEL, or a Unicode line or paragraph separator. Each of these
    // ends or garbles a line for one reader of the log or another.
    static bool holds_line_break(std::string_view text) {
        if (!is_valid_utf8(text)) {
            return true;
        }
        for (std::size_t i = 0; i < text.size(); ++i) {
            auto byte = static_cast<unsigned char>(text[i]);
            auto next = [&](std::size_t k) {
                return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
            };
            bool c1 = byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F;
            bool separator =
                byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9);
            if (byte < 0x20 || byte == 0x7F || c1 || separator) {
                return true;
            }
        }
        return false;
    }

    // Whether outside text stayed on its line: a line holds `quoted`, the text as the log's
    // quoting writes it (cut short, for `hostile_text`), and no line holds a line break of any
    // kind (`holds_line_break`) or begins where a forged line would.
    testing::AssertionResult kept_on_its_line(std::string_view quoted) const {
        auto texts = lines();
        for (const auto& text : texts) {
            if (holds_line_break(text) || text.starts_with("bridge: forged")) {
                return testing::AssertionFailure()
                       << "a forged or broken line: " << text.substr(0, 200);
            }
        }
        for (const auto& text : texts) {
            if (text.find(quoted) != std::string::npos) {
                return testing::AssertionSuccess();
            }
        }
        auto failure = testing::AssertionFailure()
                       << "no line holds " << quoted.substr(0, 200) << "; the log:";
        for (const auto& text : texts) {
            failure << "\n" << text.substr(0, 200);
        }
        return failure;
    }

private:
    std::optional<std::string> saved_;
    TempDir dir_;
};

} // namespace zilk::test
