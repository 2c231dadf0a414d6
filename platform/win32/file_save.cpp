#include "platform/file_save.hpp"
#include "platform/win32/wide.hpp"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace zilk::platform {

namespace {
std::unexpected<std::string> os_failure(DWORD code) {
    return fail(system_error_text(code) + " (os error " + std::to_string(code) + ")");
}

// Flushes what was written to an open file to stable storage: 0 or the error.
DWORD flush(HANDLE file) {
    if (int fault = detail::injected_flush_failure()) {
        return static_cast<DWORD>(fault);
    }
    return FlushFileBuffers(file) ? 0 : GetLastError();
}

// Renames through an open handle of the source file, replacing the target, then flushes that
// handle so the rename is on the disk as a write-through move's is. With POSIX semantics this
// succeeds where MoveFileExW is refused with access denied because another program holds the
// target open (sharing delete). Systems without them get the plain form. None when the rename
// was not made; otherwise 0, or the error of the flush.
std::optional<DWORD> rename_by_handle(const std::wstring& from, const std::wstring& to) {
    HANDLE file = CreateFileW(from.c_str(), GENERIC_WRITE | DELETE | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    size_t name_bytes = to.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, to.data(), name_bytes);
    // The first member is a flags word for FileRenameInfoEx and a boolean for FileRenameInfo.
    constexpr DWORD replace_if_exists = 0x1;
    constexpr DWORD posix_semantics = 0x2;
    DWORD flags = replace_if_exists | posix_semantics;
    std::memcpy(buffer.data(), &flags, sizeof flags);
    // FileRenameInfoEx; mingw's header declares it only for a _WIN32_WINNT it never reaches.
    constexpr auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    BOOL ok =
        SetFileInformationByHandle(file, rename_info_ex, info, static_cast<DWORD>(buffer.size()));
    if (!ok) {
        flags = 0;
        std::memcpy(buffer.data(), &flags, sizeof flags);
        info->ReplaceIfExists = TRUE;
        ok = SetFileInformationByHandle(file, FileRenameInfo, info,
                                        static_cast<DWORD>(buffer.size()));
    }
    std::optional<DWORD> outcome;
    if (ok) {
        outcome = flush(file);
    }
    CloseHandle(file);
    return outcome;
}

// Renames the written and flushed temporary file over `path`, for good.
Result<void> replace_with(const std::wstring& tmp, const std::filesystem::path& path) {
    detail::wait_out_flush_delay(); // the write-through move flushes
    if (MoveFileExW(tmp.c_str(), path.wstring().c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED) {
        // Absolute, since a handle rename without a root folder needs the full name.
        std::wstring full = std::filesystem::absolute(path).wstring();
        if (auto renamed = rename_by_handle(tmp, full)) {
            if (*renamed != 0) {
                return os_failure(*renamed);
            }
            return {};
        }
    }
    return os_failure(code);
}

} // namespace

Result<void> save_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    std::wstring tmp = temporary_sibling(path).wstring();
    HANDLE file = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return os_failure(GetLastError());
    }
    // A save that fails before its rename leaves no temporary file behind (on a full disk, what
    // it held would only take room).
    auto abandon = [&](DWORD code) {
        CloseHandle(file);
        DeleteFileW(tmp.c_str());
        return os_failure(code);
    };
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
            return abandon(GetLastError());
        }
        done += written;
    }
    if (DWORD code = flush(file); code != 0) {
        return abandon(code);
    }
    CloseHandle(file);
    auto replaced = replace_with(tmp, path);
    if (!replaced) {
        DeleteFileW(tmp.c_str()); // gone already when only the rename's flush failed
    }
    return replaced;
}

Result<PieceSaver> PieceSaver::create(const std::filesystem::path& path) {
    // Others may read what has been written so far.
    HANDLE file =
        CreateFileW(temporary_sibling(path).wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return os_failure(GetLastError());
    }
    return PieceSaver(path, reinterpret_cast<std::intptr_t>(file));
}

void PieceSaver::close() {
    if (native_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(native_));
        native_ = -1;
    }
}

Result<void> PieceSaver::write(std::string_view bytes) {
    if (native_ == -1) {
        return os_failure(ERROR_INVALID_HANDLE);
    }
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(native_), bytes.data() + done, chunk, &written,
                       nullptr)) {
            return os_failure(GetLastError());
        }
        done += written;
    }
    return {};
}

Result<void> PieceSaver::commit() {
    if (native_ == -1) {
        return os_failure(ERROR_INVALID_HANDLE);
    }
    DWORD code = flush(reinterpret_cast<HANDLE>(native_));
    close();
    if (code != 0) {
        return os_failure(code);
    }
    auto replaced = replace_with(temporary_sibling(path_).wstring(), path_);
    committed_ = static_cast<bool>(replaced);
    return replaced;
}

Result<void> move_file_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
    if (!MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), 0)) {
        return os_failure(GetLastError());
    }
    return {};
}

} // namespace zilk::platform
