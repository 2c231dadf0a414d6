// Stand-in for the named mutex: an exclusive lock on a file in the temporary folder. The lock
// dies with the process, or with its descriptor, as the mutex does with its last handle, and the
// kernel lets exactly one racer take it.
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace zilk::platform {

namespace {
std::string lock_path(std::string_view name) {
    std::string safe;
    for (char c : name) {
        safe += (c == '\\' || c == '/') ? '_' : c;
    }
    return (std::filesystem::temp_directory_path() /
            ("zilk-" + std::to_string(getuid()) + "-" + safe + ".lock"))
        .string();
}
} // namespace

void SingleInstanceClaim::release() {
    // The file stays: taking its name away could let a racer that opened it lock a file no
    // longer there while a third makes a new one, and both would win.
    if (native_ >= 0) {
        close(static_cast<int>(std::exchange(native_, -1)));
    }
}

std::optional<SingleInstanceClaim> claim_single_instance(std::string_view name) {
    int fd = open(lock_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return SingleInstanceClaim(-1); // no way to tell: behave as the only instance
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return std::nullopt;
    }
    return SingleInstanceClaim(fd); // open, and so locked, until released or the process ends
}

bool single_instance_exists(std::string_view name) {
    int fd = open(lock_path(name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
    close(fd);
    return held;
}

} // namespace zilk::platform
