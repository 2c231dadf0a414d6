#pragma once
// Where a folder saved by a project on another computer is on this one: the saved path itself,
// the path relative to the project file, the user's path mappings, or the same folder below a
// cloud storage client's folder here. The path context holds the last two.
#include "agent/watcher/path_text.hpp"
#include "base/json.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::watcher {

struct PathMapping {
    std::string from;
    std::string to;
    bool operator==(const PathMapping&) const = default;
};

struct PathContext {
    std::vector<std::string> sync_roots; // existing folders, in path order
    std::vector<PathMapping> mappings;   // in the settings' order
};

struct LocatedFolder {
    std::string path;
    std::string resolved_by; // "saved", "project", "mapping", "sync" or "none"
    bool operator==(const LocatedFolder&) const = default;
};

// Whether a path names an existing folder, links followed.
using FolderProbe = std::function<bool(std::string_view path)>;
FolderProbe existing_folder_probe();

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The candidate as text with the style's separators, and the label, when it is a folder.
std::optional<LocatedFolder> check_folder_candidate(std::string_view candidate,
                                                    std::string_view label, PathStyle style,
                                                    const FolderProbe& is_folder);

// Tries the saved path, the project-relative path, each mapping and each sync root in turn;
// "none" with the saved path when none is a folder.
LocatedFolder locate_folder(std::string_view saved, const std::optional<std::string>& relative,
                            const std::optional<std::string>& project_folder,
                            const PathContext& context, PathStyle style,
                            const FolderProbe& is_folder);

// The project folder's path with the relative path's components applied ("." passed over,
// ".." up to the root at most).
std::string apply_relative_path(std::string_view folder, std::string_view relative,
                                PathStyle style);

std::vector<PathMapping> read_path_mappings(const Json& mappings);

// The cloud storage clients' folders named by their account files and environment variables,
// and the mappings of the `watcher` settings section.
PathContext load_path_context(const EnvironmentLookup& environment, const Json& watcher_section,
                              PathStyle style, const FolderProbe& is_folder);

// "watcher: sync folders [...], {n} path mapping(s)".
std::string path_context_line(const PathContext& context);

// The `machine` message: `syncRoots` and `mappings`.
Json machine_message(const PathContext& context);

} // namespace zilk::watcher
