#include "platform/processes.hpp"

#include <dirent.h>
#include <unistd.h>

namespace zilk::platform {

std::vector<std::string> running_process_names() {
    std::vector<std::string> names;
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return names;
    }
    char target[4096];
    while (const dirent* entry = ::readdir(proc)) {
        const char* pid = entry->d_name;
        if (*pid < '1' || *pid > '9') {
            continue;
        }
        // The whole file name, where the process's own name is cut at 15 characters. A process
        // of another user, or one that has just ended, cannot be read and is left out.
        std::string link = std::string("/proc/") + pid + "/exe";
        ssize_t length = ::readlink(link.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
            continue;
        }
        std::string_view path(target, static_cast<size_t>(length));
        names.emplace_back(path.substr(path.rfind('/') + 1));
    }
    ::closedir(proc);
    return names;
}

} // namespace zilk::platform
