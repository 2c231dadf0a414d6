#pragma once
// The messages the service sends the Watcher's plug-in about one subscription's folder.
#include "agent/watcher/folder_pass.hpp"
#include "agent/watcher/watcher_service.hpp"
#include "base/json.hpp"

#include <optional>
#include <span>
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

// Sends a message that tells what a folder's record holds (an offer, a catch-up, a rename, a
// removal: `told` is that folder) once the record saved before it is on disk (or the disk
// refused it): a plug-in never hears of a file that a crash would make the Watcher offer again,
// and never waits for another folder's record. Any other message (`told` null) goes at once,
// unless messages to its connection still wait: then it follows those of its project's folder,
// or all of them when it is of no folder (an answer). The service's thread waits for neither.
// While no record of `told` is on disk, a refusal of its record's write lets what waits for it
// go, and what comes after goes at once until the next save (RecordGate).
//
// What such a message tells of the folder's files (`tells`: those it says are recorded, and those
// it says are gone) lets it go also once another watched folder of the same local folder has a
// record on disk that tells as much: a start takes the folder's history from that record too.
// So the folder's own record, refused for good, holds none of what another's record tells.
struct Tells {
    std::span<const std::string> held = {};
    std::span<const std::string> gone = {};
};
void send_in_order(WatcherService& service, uint64_t connection, Json message,
                   const WatchedFolder* told, std::optional<Tells> tells = std::nullopt);

// Before a newer record of the folder is put in line: what tells of it waits for that.
void record_asked(WatcherService& service, WatchedFolder& folder);
// What hears every outcome of the folder's record's writes: the folder's messages, and its log
// lines, which give the disk's own error.
platform::FileSaver::Done record_outcome(WatcherService& service, const WatchedFolder& folder);

// The text elements of the array under `key`; none for anything else.
std::vector<std::string> get_string_list(const Json& message, std::string_view key);

} // namespace zilk::watcher
