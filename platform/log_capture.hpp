#pragma once
// For tests: points the data folder at a private temporary folder, opens the agent log there
// and reads back the texts of the lines written since, without their times.
#include "base/files.hpp"
#include "base/test_support.hpp"
#include "platform/environment.hpp"
#include "platform/log.hpp"

#include <sstream>
#include <string>
#include <vector>

namespace zilk::test {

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

private:
    std::optional<std::string> saved_;
    TempDir dir_;
};

} // namespace zilk::test
