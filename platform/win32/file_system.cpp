#include "platform/file_system.hpp"

#include "platform/win32/wide.hpp"

#include <windows.h>

namespace zilk::platform {

namespace {

constexpr uint64_t unix_epoch_in_filetime = 116444736000000000ull;

uint64_t filetime_to_unix_ns(const FILETIME& ft) {
    uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return t < unix_epoch_in_filetime ? 0 : (t - unix_epoch_in_filetime) * 100;
}

std::string last_error_text() {
    return system_error_text(GetLastError());
}

FileError file_error(DWORD code) {
    return FileError{system_error_text(code), code == ERROR_BROKEN_PIPE,
                     code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND};
}

using Metadata = std::expected<FileMetadata, FileError>;

// A link or junction is taken as what it points to; other reparse points (cloud
// placeholders among them) are taken as they are, so that they are never opened.
bool is_followed_link(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

std::expected<BY_HANDLE_FILE_INFORMATION, FileError>
handle_information(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return std::unexpected(file_error(GetLastError()));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    bool ok = GetFileInformationByHandle(h, &info);
    DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(h);
    if (!ok) {
        return std::unexpected(file_error(code));
    }
    return info;
}

FileMetadata metadata_of(DWORD attributes, DWORD size_high, DWORD size_low, const FILETIME& mtime) {
    FileMetadata m;
    m.is_folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    m.size = (static_cast<uint64_t>(size_high) << 32) | size_low;
    m.mtime_ns = filetime_to_unix_ns(mtime);
    m.attributes = attributes;
    return m;
}

Metadata followed_metadata(const std::filesystem::path& path) {
    auto info = handle_information(path);
    if (!info) {
        return std::unexpected(std::move(info.error()));
    }
    return metadata_of(info->dwFileAttributes, info->nFileSizeHigh, info->nFileSizeLow,
                       info->ftLastWriteTime);
}

Metadata attribute_metadata(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return std::unexpected(file_error(GetLastError()));
    }
    return metadata_of(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                       data.ftLastWriteTime);
}

} // namespace

std::expected<FolderListing, ListFolderError>
list_folder_with_reason(const std::filesystem::path& folder) {
    std::wstring pattern = folder.native();
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) {
            return FolderListing{}; // an empty folder (a drive root has no dot entries)
        }
        // A file where the folder was gives ERROR_DIRECTORY (ERROR_INVALID_NAME under Wine).
        const bool not_found =
            code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY || code == ERROR_INVALID_NAME;
        return std::unexpected(
            ListFolderError{system_error_text(code), code == ERROR_ACCESS_DENIED, not_found});
    }
    FolderListing listing;
    do {
        std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        FolderEntry e;
        e.native_name = std::wstring(name);
        e.name = narrow(name);
        e.is_link = is_followed_link(data.dwFileAttributes, data.dwReserved0);
        if (is_followed_link(data.dwFileAttributes, data.dwReserved0)) {
            e.metadata = followed_metadata(folder / e.native_name);
        } else if (!(data.dwFileAttributes &
                     (FILE_ATTRIBUTE_DIRECTORY | cloud_placeholder_attributes |
                      FILE_ATTRIBUTE_REPARSE_POINT))) {
            // The listing's copy of a file's size and time can lag behind a file that is still
            // being written; ask the file system for the current values.
            e.metadata = attribute_metadata(folder / e.native_name);
        } else {
            e.metadata = metadata_of(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                                     data.ftLastWriteTime);
        }
        listing.entries.push_back(std::move(e));
    } while (FindNextFileW(find, &data));
    // Only "no more files" ends a listing; any other error stops it part-way.
    if (DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) {
        listing.broke_off = system_error_text(code);
    }
    FindClose(find);
    return listing;
}

Result<FileMetadata> read_metadata(const std::filesystem::path& path) {
    auto meta = attribute_metadata(path);
    if (meta && (meta->attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        !(meta->attributes & cloud_placeholder_attributes)) {
        meta = followed_metadata(path);
    }
    if (!meta) {
        return fail(std::move(meta.error().text));
    }
    return *meta;
}

Result<FolderIdentity> folder_identity(const std::filesystem::path& folder) {
    auto info = handle_information(folder);
    if (!info) {
        return fail(std::move(info.error().text));
    }
    return FolderIdentity{info->dwVolumeSerialNumber, info->nFileIndexHigh, info->nFileIndexLow};
}

std::expected<SharedReadFile, FileError> SharedReadFile::open(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return std::unexpected(file_error(GetLastError()));
    }
    return SharedReadFile(reinterpret_cast<intptr_t>(h));
}

SharedReadFile::SharedReadFile(SharedReadFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

SharedReadFile& SharedReadFile::operator=(SharedReadFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) {
            CloseHandle(reinterpret_cast<HANDLE>(handle_));
        }
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

SharedReadFile::~SharedReadFile() {
    if (handle_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

std::expected<uint64_t, FileError> SharedReadFile::size() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) {
        return std::unexpected(FileError{last_error_text(), false});
    }
    return static_cast<uint64_t>(size.QuadPart);
}

std::expected<size_t, FileError> SharedReadFile::read_some(char* buffer, size_t length) {
    DWORD got = 0;
    DWORD want = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &got, nullptr)) {
        DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) {
            return 0;
        }
        return std::unexpected(FileError{system_error_text(code), code == ERROR_BROKEN_PIPE});
    }
    return static_cast<size_t>(got);
}

std::expected<void, FileError> SharedReadFile::seek(uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), to, nullptr, FILE_BEGIN)) {
        return std::unexpected(FileError{last_error_text(), false});
    }
    return {};
}

} // namespace zilk::platform
