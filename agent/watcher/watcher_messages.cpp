#include "agent/watcher/watcher_messages.hpp"

#include "base/utf.hpp"

namespace zilk::watcher {

Json watcher_message(const FolderSubscription& subscription, std::string_view type) {
    return {
        {"type", type}, {"project", subscription.project}, {"folderId", subscription.folder_id}};
}

void send_folder_state(WatcherService& service, FolderSubscription& subscription,
                       std::string_view folder_path, const std::optional<std::string>& error,
                       const FolderPassResult* result, bool live, uint64_t quarantined,
                       const SubscriptionRole& role) {
    std::string state;
    if (error) {
        state = "error";
    } else if (role.kind == RoleKind::paused) {
        state = "paused";
    } else if (role.kind == RoleKind::elsewhere) {
        state = "elsewhere";
    } else if (!result) {
        return;
    } else {
        state = result->gone ? "offline" : "watching";
    }
    const bool counts = state == "watching" || state == "offline";
    Json message = watcher_message(subscription, "folderState");
    message["state"] = state;
    message["live"] = live;
    message["settling"] = counts && result ? result->settling_count : 0;
    message["waitingCloud"] = counts && result ? result->cloud_waiting_files.size() : 0;
    message["quarantined"] = quarantined;
    message["error"] = error ? Json(*error) : Json(nullptr);
    message["path"] = sanitize_utf8(folder_path);
    message["resolvedBy"] = subscription.resolved_by;
    message["importedBy"] =
        role.kind == RoleKind::elsewhere && !error ? Json(role.imported_by) : Json(nullptr);
    if (message == subscription.last_state) {
        return;
    }
    service.context.send(subscription.connection, message);
    subscription.last_state = std::move(message);
}

void send_machine_info(WatcherService& service, uint64_t connection) {
    service.context.send(connection, machine_message(service.paths));
}

std::vector<std::string> get_string_list(const Json& message, std::string_view key) {
    if (!message.is_object()) {
        return {};
    }
    auto found = message.find(key);
    if (found == message.end()) {
        return {};
    }
    return json_string_array(*found);
}

} // namespace zilk::watcher
