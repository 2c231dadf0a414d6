#pragma once
// Lists the media files below a watched folder with their metadata (no file contents), and
// identifies a file by a cheap hash of its size and its first and last bytes.
#include "agent/watcher/file_filter.hpp"
#include "agent/watcher/snapshot.hpp"
#include "platform/file_system.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zilk::watcher {

inline constexpr int max_scan_depth = 32;

struct ScanResult {
    // One text per folder that could not be listed or entry whose metadata could not be read.
    std::vector<std::string> errors;
    // Relative paths ("/" between components) in byte order, each with size, mtime and cloud.
    std::vector<std::pair<std::string, Entry>> files;
    // False when the root itself could not be listed.
    bool root_listed = true;
    // Relative paths ("" for the root) of the folders that could not be listed (refused, or a
    // share that dropped) or whose listing stopped part-way: what was recorded below them and
    // is not among the files may still be there. A folder that is gone is not among them.
    std::vector<std::string> incomplete_folders;
    // Relative paths, in byte order, of the entries whose metadata could not be read though
    // something may well be there (refused, a link whose target cannot be reached for now):
    // what was recorded at or below them may still be there too. An entry that is gone (a link
    // that leads nowhere, a file removed since the listing) is not among them.
    std::vector<std::string> unread_entries;
};

// Whether a recorded file that the scan did not list may still be there: it lies below a
// folder that was not listed whole, or at or below an entry that could not be read.
bool may_still_be_there(const ScanResult& scan, std::string_view relative);

// How a pass reaches the file system; tests stand in for listings and openings that fail.
struct FolderAccess {
    std::function<std::expected<platform::FolderListing, platform::ListFolderError>(
        const std::filesystem::path&)>
        list = platform::list_folder_with_reason;
    std::function<Result<platform::FolderIdentity>(const std::filesystem::path&)> identity =
        platform::folder_identity;
    std::function<std::expected<platform::SharedReadFile, platform::FileError>(
        const std::filesystem::path&)>
        open = platform::SharedReadFile::open;
};

// Walks the folder depth first. Links and junctions are followed, but every real folder is
// listed once, so a link that leads back up the tree neither repeats files nor loops.
ScanResult scan_folder(const std::filesystem::path& root, const FileFilter& filter, bool subfolders,
                       const FolderAccess& access = {});

// Whether a scan with this filter and subfolder setting lists a file at this relative path,
// as far as its names tell: the folders on its way are walked into and the file is taken.
bool in_view(const FileFilter& filter, bool subfolders, std::string_view relative);

// True when the relative path lies below (or, for a file, in) one of the folders.
bool below_any_folder(std::string_view relative, const std::vector<std::string>& folders);

// FNV-1a 64 over the size (8 bytes, least significant first), the first 16 KiB and, for files
// over 32 KiB, the last 16 KiB.
Result<uint64_t> fingerprint_file(const std::filesystem::path& path);
// The same for a file already open.
Result<uint64_t> fingerprint_file(platform::SharedReadFile& file);

} // namespace zilk::watcher
