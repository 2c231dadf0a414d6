#include "platform/child_process.hpp"

#include "base/files.hpp"
#include "platform/posix/stand_in_record.hpp"

#include <cerrno>
#include <cstring>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace zilk::platform {

namespace {

// The arguments of a command-line tail by the rules CommandLineToArgvW applies: blanks
// separate, quotes group, backslashes escape only before a quote.
std::vector<std::string> split_windows_tail(std::string_view tail) {
    std::vector<std::string> args;
    size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) {
            ++i;
        }
        if (i == tail.size()) {
            break;
        }
        std::string arg;
        bool quoted = false;
        for (; i < tail.size() && (quoted || (tail[i] != ' ' && tail[i] != '\t')); ++i) {
            size_t slashes = 0;
            while (i < tail.size() && tail[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < tail.size() && tail[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg += '"';
                } else {
                    quoted = !quoted;
                }
                continue;
            }
            arg.append(slashes, '\\');
            if (i == tail.size()) {
                break;
            }
            if (!quoted && (tail[i] == ' ' || tail[i] == '\t')) {
                --i; // the blank ends the argument in the loop's test
                continue;
            }
            arg += tail[i];
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::uint32_t exit_code_of(int status) {
    if (WIFEXITED(status)) {
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    return 128 + static_cast<std::uint32_t>(WTERMSIG(status));
}

} // namespace

Result<ChildProcess> ChildProcess::start(const std::filesystem::path& program,
                                         const std::vector<std::string>& args,
                                         std::string_view raw_tail) {
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& arg : split_windows_tail(raw_tail)) {
        all.push_back(std::move(arg));
    }
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, all[0].c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        return fail(std::strerror(rc));
    }
    return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : handle_(other.handle_) {
    other.handle_ = 0;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
}

ChildProcess::~ChildProcess() = default;

Result<std::optional<std::uint32_t>> ChildProcess::poll() {
    int status = 0;
    pid_t rc = waitpid(static_cast<pid_t>(handle_), &status, WNOHANG);
    if (rc == 0) {
        return std::optional<std::uint32_t>();
    }
    if (rc < 0) {
        return fail(std::strerror(errno));
    }
    return std::optional<std::uint32_t>(exit_code_of(status));
}

Result<std::uint32_t> ChildProcess::wait() {
    int status = 0;
    pid_t rc;
    do {
        rc = waitpid(static_cast<pid_t>(handle_), &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        return fail(std::strerror(errno));
    }
    return exit_code_of(status);
}

Result<void> start_in_folder(const std::filesystem::path& program,
                             const std::filesystem::path& folder) {
    stand_in::record(Json{{"start",
                           {{"program", path_to_utf8(program)},
                            {"args", Json::array()},
                            {"folder", path_to_utf8(folder)}}}});
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return fail(std::strerror(rc));
    }
    return {};
}

std::filesystem::path windows_program(std::string_view name) {
    return std::filesystem::path(name);
}

void remove_folder_later(const std::filesystem::path& folder) {
    std::string script = "sleep 5; rm -rf -- \"$0\"";
    std::string path = folder.string();
    char sh[] = "/bin/sh", c[] = "-c";
    char* argv[] = {sh, c, script.data(), path.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    (void)posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
}

} // namespace zilk::platform
