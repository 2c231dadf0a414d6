#pragma once
// Motion graphics templates on disk: the common folder in the roaming application data and
// the folders a Premiere plug-in names in its hello, walked to a bounded depth and count.
#include "agent/launcher/launcher_core.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zilk::launcher {

inline constexpr size_t template_limit = 5000;
inline constexpr int template_depth_limit = 8;

// The common folder (when the roaming folder is known), then the extra folders, in order.
std::vector<std::filesystem::path>
template_folders(const std::optional<std::filesystem::path>& roaming,
                 const std::vector<std::filesystem::path>& extra);

// Walks one folder below `root`, appending a `mogrt` item per template file not seen before
// (the relative path, lower-cased); stops at the depth and count limits.
void collect_mogrt_files(const std::filesystem::path& root, const std::filesystem::path& folder,
                         int depth, std::vector<CatalogItem>& items, std::set<std::string>& seen);

// One scan on the caller's thread: walks every folder in order.
std::vector<CatalogItem> index_mogrt_templates(const std::vector<std::filesystem::path>& folders);

} // namespace zilk::launcher
