#pragma once
// One footage folder as a project configures it, read leniently from the plug-in's message.
#include "agent/watcher/path_text.hpp"
#include "base/json.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zilk::watcher {

struct FolderConfig {
    std::string id;
    std::string path; // as saved; after location, the local path
    bool subfolders = true;
    std::chrono::nanoseconds settle = std::chrono::seconds(3);
    bool import_cloud = false;
    std::vector<std::string> extensions;
    std::vector<std::string> ignore_folders;
    std::vector<std::string> ignore_files;
    bool sequences = true;
    std::vector<std::string> skip_list;                          // sorted
    std::vector<std::pair<std::string, bool>> sequence_settings; // sorted, false first
    bool paused = false;
    uint64_t last_sync = 0;
    uint64_t only_new_since = 0;
    std::optional<std::string> relative_path;
    std::string resolved_by = "saved";
};

// The configuration of each usable element of a message's `folders` array, in order.
std::vector<FolderConfig> read_folder_configs(const Json& folders);

// The text elements of an array, in order; nothing for any other value.
std::vector<std::string> json_string_array(const Json& value);

// Whether image sequences are grouped for the file at this relative path ("/" separators):
// the nearest ancestor folder with its own setting decides, else the folder's `sequences`.
bool sequence_setting_for(const FolderConfig& config, std::string_view relative_path);

// Whether a located configuration belongs to a watched folder made from `existing`: the same
// local folder (by the style's path rules, spelt in its normal form) and the same scan
// settings. Paused state, sync times, the id and how the folder was found do not count.
bool same_watched_folder(const FolderConfig& existing, const FolderConfig& candidate,
                         PathStyle style);
// The same scan settings, whatever the paths.
bool same_scan_settings(const FolderConfig& existing, const FolderConfig& candidate);

} // namespace zilk::watcher
