// Stand-in: POSIX open/write/fsync/rename, with errno for the code.
#include "platform/file_save.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace zilk::platform {

namespace {
std::unexpected<std::string> os_failure(int code) {
    return fail(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
}

// Flushes what was written to an open file or folder to stable storage: 0 or the error.
int flush(int fd) {
    if (int fault = detail::injected_flush_failure()) {
        return fault;
    }
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// A rename is durable once the folder that holds the name is flushed: 0 or the error.
int flush_folder_of(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int code = flush(fd);
    ::close(fd);
    // A file system that cannot flush a folder says so; its renames are as durable as it makes
    // them.
    return code == EINVAL ? 0 : code;
}

// The temporary file, written and flushed and closed, renamed over `path` for good.
Result<void> replace_with(const std::filesystem::path& tmp, const std::filesystem::path& path) {
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        return os_failure(errno);
    }
    if (int code = flush_folder_of(path); code != 0) {
        return os_failure(code);
    }
    return {};
}
} // namespace

Result<void> save_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    auto tmp = temporary_sibling(path);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return os_failure(errno);
    }
    // A save that fails before its rename leaves no temporary file behind (on a full disk, what
    // it held would only take room).
    auto abandon = [&](int code) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(tmp.c_str());
        return os_failure(code);
    };
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return abandon(errno);
        }
        done += static_cast<size_t>(n);
    }
    if (int code = flush(fd); code != 0) {
        return abandon(code);
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
        return abandon(errno);
    }
    auto replaced = replace_with(tmp, path);
    if (!replaced) {
        ::unlink(tmp.c_str()); // gone already when only the rename's flush failed
    }
    return replaced;
}

Result<PieceSaver> PieceSaver::create(const std::filesystem::path& path) {
    int fd =
        ::open(temporary_sibling(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return os_failure(errno);
    }
    return PieceSaver(path, fd);
}

void PieceSaver::close() {
    if (native_ >= 0) {
        ::close(static_cast<int>(native_));
        native_ = -1;
    }
}

Result<void> PieceSaver::write(std::string_view bytes) {
    if (native_ < 0) {
        return os_failure(EBADF);
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(static_cast<int>(native_), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return os_failure(errno);
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

Result<void> PieceSaver::commit() {
    if (native_ < 0) {
        return os_failure(EBADF);
    }
    int code = flush(static_cast<int>(native_));
    if (::close(static_cast<int>(native_)) != 0 && code == 0) {
        code = errno;
    }
    native_ = -1;
    if (code != 0) {
        return os_failure(code);
    }
    if (::rename(temporary_sibling(path_).c_str(), path_.c_str()) != 0) {
        return os_failure(errno);
    }
    // Renamed: there is no temporary file left to take away, whatever the folder's flush says.
    committed_ = true;
    if (int folder = flush_folder_of(path_); folder != 0) {
        return os_failure(folder);
    }
    return {};
}

Result<void> move_file_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
    // A hard link would not move folders; the stand-in only needs to refuse an existing name.
    std::error_code ec;
    if (std::filesystem::symlink_status(to, ec).type() != std::filesystem::file_type::not_found) {
        return os_failure(EEXIST);
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return os_failure(errno);
    }
    return {};
}

} // namespace zilk::platform
