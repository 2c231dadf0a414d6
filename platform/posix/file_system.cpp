#include "platform/file_system.hpp"

#include "base/split_fields.hpp"
#include "base/utf.hpp"
#include "platform/environment.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zilk::platform {

namespace {

std::string errno_text(int code) {
    return std::strerror(code);
}

FileError file_error(int code) {
    return FileError{errno_text(code), code == EPIPE, code == ENOENT || code == ENOTDIR};
}

FileMetadata from_stat(const struct stat& st) {
    FileMetadata m;
    m.is_folder = S_ISDIR(st.st_mode);
    m.size = static_cast<uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0) {
        m.mtime_ns = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                     static_cast<uint64_t>(st.st_mtim.tv_nsec);
    }
    return m;
}

std::filesystem::path comparable(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
}

bool denied_by_test(const std::filesystem::path& folder) {
    auto denied = environment_variable("ZILK_STAND_IN_DENIED");
    if (!denied || denied->empty()) {
        return false;
    }
    auto wanted = comparable(folder);
    for (std::string_view entry : split_fields(*denied, ':')) {
        if (!entry.empty() && comparable(std::filesystem::path(entry)) == wanted) {
            return true;
        }
    }
    return false;
}

} // namespace

std::expected<FolderListing, ListFolderError>
list_folder_with_reason(const std::filesystem::path& folder) {
    if (denied_by_test(folder)) {
        return std::unexpected(ListFolderError{errno_text(EACCES), true, false});
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        int code = errno;
        return std::unexpected(ListFolderError{errno_text(code), code == EACCES || code == EPERM,
                                               code == ENOENT || code == ENOTDIR});
    }
    int fd = dirfd(dir);
    FolderListing listing;
    for (;;) {
        // readdir answers null both at the end and on an error; only errno tells them apart.
        errno = 0;
        struct dirent* d = readdir(dir);
        if (!d) {
            if (errno != 0) {
                listing.broke_off = errno_text(errno);
            }
            break;
        }
        const char* name = d->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        FolderEntry e;
        e.native_name = name;
        e.name = sanitize_utf8(name);
        struct stat st;
        if (d->d_type == DT_LNK) {
            e.is_link = true;
        } else if (d->d_type == DT_UNKNOWN && fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            e.is_link = S_ISLNK(st.st_mode);
        }
        if (fstatat(fd, name, &st, 0) == 0) {
            e.metadata = from_stat(st);
        } else {
            e.metadata = std::unexpected(file_error(errno));
        }
        listing.entries.push_back(std::move(e));
    }
    closedir(dir);
    return listing;
}

Result<FileMetadata> read_metadata(const std::filesystem::path& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return fail(errno_text(errno));
    }
    return from_stat(st);
}

Result<FolderIdentity> folder_identity(const std::filesystem::path& folder) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        return fail(errno_text(errno));
    }
    return FolderIdentity{static_cast<uint64_t>(st.st_dev), 0, static_cast<uint64_t>(st.st_ino)};
}

std::expected<SharedReadFile, FileError> SharedReadFile::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(file_error(errno));
    }
    return SharedReadFile(fd);
}

SharedReadFile::SharedReadFile(SharedReadFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

SharedReadFile& SharedReadFile::operator=(SharedReadFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) {
            ::close(static_cast<int>(handle_));
        }
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

SharedReadFile::~SharedReadFile() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

std::expected<uint64_t, FileError> SharedReadFile::size() const {
    struct stat st;
    if (fstat(static_cast<int>(handle_), &st) != 0) {
        return std::unexpected(file_error(errno));
    }
    return static_cast<uint64_t>(st.st_size);
}

std::expected<size_t, FileError> SharedReadFile::read_some(char* buffer, size_t length) {
    ssize_t n;
    do {
        n = ::read(static_cast<int>(handle_), buffer, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return std::unexpected(file_error(errno));
    }
    return static_cast<size_t>(n);
}

std::expected<void, FileError> SharedReadFile::seek(uint64_t offset) {
    if (lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return std::unexpected(file_error(errno));
    }
    return {};
}

} // namespace zilk::platform
