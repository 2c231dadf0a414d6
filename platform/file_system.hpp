#pragma once
// Folder listings and file metadata for walks over user folders, and files opened for reading
// while other programs may still write, rename or delete them.
#include "base/result.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zilk::platform {

// Windows file attributes that mark a cloud placeholder whose data is not on this computer:
// offline, recall on open, recall on data access.
inline constexpr uint32_t cloud_placeholder_attributes = 0x441000;

struct FileMetadata {
    bool is_folder = false;
    uint64_t size = 0;
    // Last-write time in nanoseconds since 1970-01-01 UTC; 0 for an earlier time.
    uint64_t mtime_ns = 0;
    // The Windows file attributes; the stand-in has none.
    uint32_t attributes = 0;
};

struct FileError {
    std::string text;
    bool broken_pipe = false;
    // Nothing is at the path (any more): the file was removed or renamed away, a folder on its
    // path was, or a link leads nowhere. Any other failure (a refusal, a share that dropped)
    // says nothing about whether it is there.
    bool not_found = false;
};

struct FolderEntry {
    std::filesystem::path::string_type native_name;
    std::string name; // UTF-8; what cannot be represented is U+FFFD
    // Links and junctions followed.
    std::expected<FileMetadata, FileError> metadata;
    // The entry itself is a symbolic link or a junction.
    bool is_link = false;
};

struct FolderListing {
    std::vector<FolderEntry> entries;
    // The system's description when the listing stopped part-way: the entries are then only
    // some of the folder's, and the missing ones must not be taken as gone.
    std::optional<std::string> broke_off;
};

// The entries of one folder in the order the system gives them ("." and ".." left out).
// Fails with the system's description when the listing cannot be started.
Result<FolderListing> list_folder(const std::filesystem::path& folder);

// Why a listing could not be started; `access_denied` when the system refused it, `not_found`
// when nothing (or no folder) is at the path.
struct ListFolderError {
    std::string text;
    bool access_denied = false;
    bool not_found = false;
};

// As list_folder, telling a refusal apart from other failures. The stand-in refuses the
// folders named in ZILK_STAND_IN_DENIED (paths separated by ':'), since tests run as root.
std::expected<FolderListing, ListFolderError>
list_folder_with_reason(const std::filesystem::path& folder);

// Metadata of one path, links and junctions followed.
Result<FileMetadata> read_metadata(const std::filesystem::path& path);

// What one real folder is, whatever path reaches it (volume and file index, or device and
// inode), so that a walk through links can tell a folder it has already listed.
struct FolderIdentity {
    uint64_t volume = 0;
    uint64_t index_high = 0;
    uint64_t index_low = 0;
    bool operator==(const FolderIdentity&) const = default;
};
Result<FolderIdentity> folder_identity(const std::filesystem::path& folder);

// A file opened for reading, shared for reading, writing and deletion.
class SharedReadFile {
public:
    static std::expected<SharedReadFile, FileError> open(const std::filesystem::path& path);
    SharedReadFile(SharedReadFile&& other) noexcept;
    SharedReadFile& operator=(SharedReadFile&& other) noexcept;
    SharedReadFile(const SharedReadFile&) = delete;
    SharedReadFile& operator=(const SharedReadFile&) = delete;
    ~SharedReadFile();

    std::expected<uint64_t, FileError> size() const;
    // One read call of the system; 0 at the end of the file.
    std::expected<size_t, FileError> read_some(char* buffer, size_t length);
    std::expected<void, FileError> seek(uint64_t offset);

private:
    explicit SharedReadFile(intptr_t handle) : handle_(handle) {}
    intptr_t handle_;
};

} // namespace zilk::platform
