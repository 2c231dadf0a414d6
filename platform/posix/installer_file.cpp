#include "platform/installer_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace zilk::platform {

Result<HeldFile> HeldFile::open(const std::filesystem::path& path) {
    // The stand-in cannot keep others from writing; the checks made through the descriptor
    // still see the file that is started.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(std::strerror(errno));
    }
    return HeldFile(path, fd);
}

void HeldFile::close() {
    if (native_ >= 0) {
        ::close(static_cast<int>(native_));
        native_ = -1;
    }
}

HeldFile::HeldFile(HeldFile&& other) noexcept
    : path_(std::move(other.path_)), native_(std::exchange(other.native_, -1)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        native_ = std::exchange(other.native_, -1);
    }
    return *this;
}

HeldFile::~HeldFile() {
    close();
}

Result<std::string> HeldFile::read_all() const {
    int fd = static_cast<int>(native_);
    std::string bytes;
    char buffer[65536];
    for (off_t at = 0;;) {
        ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(std::strerror(errno));
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<size_t>(got));
        at += got;
    }
}

Publisher check_publisher(const HeldFile&, std::string_view) {
    return Publisher::unsigned_file;
}

} // namespace zilk::platform
