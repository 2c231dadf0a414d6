#pragma once
// Turning a project's `watchProject` message into subscriptions of watched folders, and
// the rules that find and join its folders.
#include "agent/watcher/watcher_service.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zilk::watcher {

void watch_project(WatcherService& service, uint64_t connection, const Json& message);
// The folder above the project file that holds the production's file, within 8 folders.
std::optional<std::string> find_production_root(std::string_view project_path);
// The project file's folder; none for a bare file name.
std::optional<std::string> parent_folder_text(std::string_view path);
// Whether a located configuration (with its folder's identity, when it has one) joins an
// existing watched folder.
bool same_folder_identity(const WatchedFolder& existing, const FolderConfig& candidate,
                          const std::optional<platform::FolderIdentity>& identity, PathStyle style);
// The watched folder with this key, if there is one.
WatchedFolder* folder_by_key(WatcherService& service, uint64_t key);
// Drops those of these folders that no project subscribes to any longer.
void drop_unsubscribed_folders(WatcherService& service, const std::vector<uint64_t>& keys);
// Saves a folder's record, with the folder it is kept for, and tells the record index.
void save_record(WatcherService& service, WatchedFolder& folder);
// Whether a folder is looked at on disk: one whose path has no root never is.
bool scannable(const WatchedFolder& folder, PathStyle style);

} // namespace zilk::watcher
