#pragma once
// One tick of the watcher service over every watched folder: roles, passes, live events,
// messages to the plug-in, snapshots and the status line.
#include "agent/watcher/snapshot.hpp"
#include "agent/watcher/watcher_service.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zilk::watcher {

void tick_watched_folders(WatcherService& service, MonotonicTime now);
std::vector<SubscriptionRole> elect_roles(const WatchedFolder& folder, bool paused_all,
                                          PathStyle style);
// Pairs (from, final to) of the renames at or after `last_sync`.
std::vector<std::pair<std::string, std::string>> catch_up_renames(const Snapshot& snapshot,
                                                                  uint64_t last_sync);
std::vector<std::string> folder_list(const Snapshot& snapshot, const FolderConfig& settings);
std::string status_text(size_t active, uint64_t settling, size_t gone, bool paused_all);

// Starts a folder's live change events; logs and answers nothing when they cannot be had.
std::unique_ptr<platform::FolderEvents> watch_folder_live(WatcherService& service,
                                                          const WatchedFolder& folder);

} // namespace zilk::watcher
