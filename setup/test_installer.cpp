// Stands in for the product's installer in the setup program's tests. It records how it was
// started, writes its log the way the installer does (a time stamp before every line, CR LF
// line ends, lines reaching the file in pieces) and ends with the code it is told.
//   ZILK_TEST_INSTALLER_RECORD  file that gets {"args": [...], "exe": path, "folder": the
//                               working folder} as JSON
//   ZILK_TEST_INSTALLER_EXIT    exit code, decimal or 0x hexadecimal (0 when unset)
#include "base/files.hpp"
#include "base/json.hpp"
#include "platform/command_line.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace zilk;

namespace {

void write_log(const std::string& path) {
    const std::string stamp = "2026-12-13 21:00:00.000   ";
    // Each piece reaches the file in a write of its own, far enough apart that the setup
    // program reads the log between them.
    const std::vector<std::string> pieces = {
        stamp + "Log opened. (Time zone: UTC+00:00)\r\n",
        stamp + "ZILK step: close\r\n",
        stamp + "ZILK step: fi",
        "les\r\n" + stamp + "Copying file: plugin.zxp\r\n",
        stamp + "ZILK warning: \r\n",
        stamp +
            "ZILK warning: Premiere Pro 25.6 was not found: the UXP plugin is kept for later.\r\n",
        stamp + "ZILK step: agent\r\n",
        stamp + "ZILK step: plugin\r\n",
        stamp + "ZILK step: finish\r\n",
        stamp + "Log closed.\r\n",
    };
    for (const auto& piece : pieces) {
        if (!append_file(path_from_utf8(path), piece)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
}

} // namespace

int main(int argc, char** argv) {
    platform::remember_command_line(argc, argv);
    auto all = platform::command_line_arguments();
    std::vector<std::string> args(all.begin() + std::min<size_t>(1, all.size()), all.end());
    if (auto record = platform::environment_variable("ZILK_TEST_INSTALLER_RECORD")) {
        std::error_code ec;
        Json doc{{"args", args},
                 {"exe", platform::current_executable_path()},
                 {"folder", path_to_utf8(std::filesystem::current_path(ec))}};
        (void)write_file(path_from_utf8(*record), to_compact_json(doc));
    }
    for (const auto& arg : args) {
        if (arg.starts_with("/LOG=")) {
            write_log(arg.substr(5));
        }
    }
    std::uint32_t code = 0;
    if (auto text = platform::environment_variable("ZILK_TEST_INSTALLER_EXIT")) {
        code = static_cast<std::uint32_t>(std::stoul(*text, nullptr, 0));
    }
    std::fflush(nullptr);
    return static_cast<int>(code);
}
