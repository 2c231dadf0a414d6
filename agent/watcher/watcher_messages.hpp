#pragma once
// The messages the service sends the Watcher's plug-in about one subscription's folder.
#include "agent/watcher/folder_pass.hpp"
#include "agent/watcher/watcher_service.hpp"
#include "base/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zilk::watcher {

// `type`, `project` and `folderId`.
Json watcher_message(const FolderSubscription& subscription, std::string_view type);

// Builds the `folderState` and sends it when it differs from the last one sent; for an
// importing subscription without a pass or an error nothing is sent.
void send_folder_state(WatcherService& service, FolderSubscription& subscription,
                       std::string_view folder_path, const std::optional<std::string>& error,
                       const FolderPassResult* result, bool live, uint64_t quarantined,
                       const SubscriptionRole& role);

void send_machine_info(WatcherService& service, uint64_t connection);

// The text elements of the array under `key`; none for anything else.
std::vector<std::string> get_string_list(const Json& message, std::string_view key);

} // namespace zilk::watcher
