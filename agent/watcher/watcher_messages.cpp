#include "agent/watcher/watcher_messages.hpp"

#include "base/utf.hpp"

#include <mutex>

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
    subscription.last_state = message;
    send_in_order(service, subscription.connection, std::move(message), false);
}

void send_in_order(WatcherService& service, uint64_t connection, Json message, bool tells_records) {
    const std::shared_ptr<WaitingSends>& waiting = service.waiting_sends;
    bool now = false;
    {
        std::lock_guard held(waiting->lock);
        // Only this thread puts messages in line: when none to this connection waits, none can
        // come before this one is sent.
        now = !tells_records && !waiting->of_connection.contains(connection);
        if (!now) {
            ++waiting->of_connection[connection];
        }
    }
    if (now) {
        service.context.send(connection, message);
        return;
    }
    service.records.saver().then(
        [send = service.context.send, waiting, connection, message = std::move(message)] {
            send(connection, message);
            std::lock_guard held(waiting->lock);
            if (auto found = waiting->of_connection.find(connection);
                found != waiting->of_connection.end() && --found->second == 0) {
                waiting->of_connection.erase(found);
            }
        });
}

void send_machine_info(WatcherService& service, uint64_t connection) {
    // An answer: after whatever was sent to the connection before it was asked.
    send_in_order(service, connection, machine_message(service.paths), false);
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
