#include "platform/process.hpp"

#include "platform/posix/stand_in_record.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace zilk::platform {

Result<void> start_process(const std::string& program, const std::vector<std::string>& args) {
    stand_in::record(Json{{"start", {{"program", program}, {"args", args}, {"folder", ""}}}});
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        return fail(std::strerror(rc));
    }
    return {};
}

std::string current_executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

void use_binary_stdio() {}

} // namespace zilk::platform
