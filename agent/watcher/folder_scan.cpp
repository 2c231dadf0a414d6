#include "agent/watcher/folder_scan.hpp"

#include "base/unicode_case.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <unordered_set>

namespace zilk::watcher {

namespace {

struct PendingFolder {
    std::filesystem::path path;
    std::string relative;
    int depth;
};

struct IdentityHash {
    size_t operator()(const platform::FolderIdentity& id) const {
        return std::hash<uint64_t>()(id.volume * 31 + id.index_high * 17 + id.index_low);
    }
};

bool skipped_folder_name(const std::string& lower) {
    return lower.starts_with('.') || lower == "@eadir" || lower == "system volume information" ||
           lower == "$recycle.bin";
}

bool skipped_file_name(const std::string& lower) {
    static constexpr std::string_view endings[] = {".tmp",        ".part",       ".partial",
                                                   ".download",   ".crdownload", ".opdownload",
                                                   ".downiepart", ".!qb"};
    if (lower.starts_with('.') || lower.starts_with("~$") || lower == "desktop.ini" ||
        lower == "thumbs.db") {
        return true;
    }
    return std::any_of(std::begin(endings), std::end(endings),
                       [&](std::string_view e) { return lower.ends_with(e); });
}

bool matches_any(const std::vector<FilePattern>& patterns, std::string_view name) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const FilePattern& p) { return pattern_matches(p, name); });
}

std::string error_text(const platform::FileError& e) {
    return e.text;
}

// Whether the walk goes into a subfolder at `depth` (the root is 0) with this name and
// relative path.
bool walks_into(const FileFilter& filter, std::string_view name, std::string_view relative,
                int depth) {
    return depth < max_scan_depth && !skipped_folder_name(to_lower_full(name)) &&
           !matches_any(filter.ignore_folders, name) &&
           (filter.skipped_subpaths.empty() ||
            !filter.skipped_subpaths.contains(to_lower_full(relative)));
}

// Whether a file with this name is one of the folder's media files.
bool takes_file(const FileFilter& filter, std::string_view name) {
    const std::string lower = to_lower_full(name);
    if (skipped_file_name(lower) || matches_any(filter.ignore_files, name)) {
        return false;
    }
    size_t dot = lower.rfind('.');
    return dot != std::string::npos && filter.extensions.contains(lower.substr(dot + 1));
}

} // namespace

bool in_view(const FileFilter& filter, bool subfolders, std::string_view relative) {
    size_t start = 0;
    int depth = 0;
    for (size_t slash = relative.find('/'); slash != std::string_view::npos;
         slash = relative.find('/', start)) {
        if (!subfolders || !walks_into(filter, relative.substr(start, slash - start),
                                       relative.substr(0, slash), depth)) {
            return false;
        }
        start = slash + 1;
        ++depth;
    }
    return takes_file(filter, relative.substr(start));
}

bool below_any_folder(std::string_view relative, const std::vector<std::string>& folders) {
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
        return folder.empty() || (relative.size() > folder.size() && relative.starts_with(folder) &&
                                  relative[folder.size()] == '/');
    });
}

ScanResult scan_folder(const std::filesystem::path& root, const FileFilter& filter, bool subfolders,
                       const FolderAccess& access) {
    ScanResult result;
    std::vector<PendingFolder> stack{{root, std::string(), 0}};
    std::unordered_set<platform::FolderIdentity, IdentityHash> listed;
    while (!stack.empty()) {
        PendingFolder folder = std::move(stack.back());
        stack.pop_back();
        // Some network file systems give every folder the index 0; such an identity tells
        // nothing apart, so those folders are always listed (the depth limit ends any loop).
        auto id = access.identity(folder.path);
        if (id && (id->index_high != 0 || id->index_low != 0) && !listed.insert(*id).second) {
            continue; // reached again through a link: its files are already listed
        }
        auto listing = access.list(folder.path);
        if (!listing) {
            result.errors.push_back(
                fmt::format("{}: {}", path_to_text(folder.path), listing.error().text));
            if (folder.depth == 0) {
                result.root_listed = false;
            } else if (!listing.error().not_found) {
                // Still there, only not listed this time: its files are not taken as gone.
                result.incomplete_folders.push_back(folder.relative);
            }
            continue;
        }
        if (listing->broke_off) {
            result.errors.push_back(
                fmt::format("{}: {}", path_to_text(folder.path), *listing->broke_off));
            result.incomplete_folders.push_back(folder.relative);
        }
        for (platform::FolderEntry& entry : listing->entries) {
            // The entry's own name reaches the system; its text form names it everywhere else.
            const std::string name = native_name_text(entry.native_name);
            std::string relative = folder.relative.empty() ? name : folder.relative + "/" + name;
            if (!entry.metadata) {
                result.errors.push_back(
                    fmt::format("{}: {}", relative, entry.metadata.error().text));
                if (!entry.metadata.error().not_found) {
                    result.unread_entries.push_back(std::move(relative));
                }
                continue;
            }
            const platform::FileMetadata& meta = *entry.metadata;
            if (meta.is_folder) {
                if (!subfolders || !walks_into(filter, name, relative, folder.depth)) {
                    continue;
                }
                stack.push_back(
                    {folder.path / entry.native_name, std::move(relative), folder.depth + 1});
                continue;
            }
            if (!takes_file(filter, name)) {
                continue;
            }
            Entry e;
            e.size = meta.size;
            e.mtime = meta.mtime_ns;
            e.cloud = (meta.attributes & platform::cloud_placeholder_attributes) != 0;
            result.files.emplace_back(std::move(relative), e);
        }
    }
    std::sort(result.files.begin(), result.files.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::sort(result.unread_entries.begin(), result.unread_entries.end());
    return result;
}

bool may_still_be_there(const ScanResult& scan, std::string_view relative) {
    if (!scan.incomplete_folders.empty() && below_any_folder(relative, scan.incomplete_folders)) {
        return true;
    }
    // The path itself and each folder above it, looked up among the sorted unread entries.
    const auto& unread = scan.unread_entries;
    for (std::string_view at = relative; !unread.empty() && !at.empty();) {
        if (std::binary_search(unread.begin(), unread.end(), at, std::less<>())) {
            return true;
        }
        size_t slash = at.rfind('/');
        at = slash == std::string_view::npos ? std::string_view() : at.substr(0, slash);
    }
    return false;
}

Result<uint64_t> fingerprint_file(const std::filesystem::path& path) {
    auto file = platform::SharedReadFile::open(path);
    if (!file) {
        return fail(error_text(file.error()));
    }
    return fingerprint_file(*file);
}

Result<uint64_t> fingerprint_file(platform::SharedReadFile& file) {
    constexpr size_t chunk = 16384;
    if (auto start = file.seek(0); !start) {
        return fail(error_text(start.error()));
    }
    auto size = file.size();
    if (!size) {
        return fail(error_text(size.error()));
    }
    uint64_t hash = 0xcbf29ce484222325ull;
    std::array<char, 8> size_bytes;
    for (size_t i = 0; i < 8; ++i) {
        size_bytes[i] = static_cast<char>((*size >> (8 * i)) & 0xFF);
    }
    hash = fnv1a64(std::string_view(size_bytes.data(), 8), hash);
    std::vector<char> buffer(chunk);
    auto first = file.read_some(buffer.data(), chunk);
    if (!first) {
        return fail(error_text(first.error()));
    }
    hash = fnv1a64(std::string_view(buffer.data(), *first), hash);
    if (*size > 2 * chunk) {
        if (auto moved = file.seek(*size - chunk); !moved) {
            return fail(error_text(moved.error()));
        }
        size_t got = 0;
        while (got < chunk) {
            auto n = file.read_some(buffer.data() + got, chunk - got);
            if (!n) {
                return fail(error_text(n.error()));
            }
            if (*n == 0) {
                break;
            }
            got += *n;
        }
        hash = fnv1a64(std::string_view(buffer.data(), got), hash);
    }
    return hash;
}

} // namespace zilk::watcher
