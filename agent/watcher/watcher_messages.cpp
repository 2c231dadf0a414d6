#include "agent/watcher/watcher_messages.hpp"

#include "base/utf.hpp"

#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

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
    send_in_order(service, subscription.connection, std::move(message), nullptr);
}

namespace {

// Messages of one subscription (a project's folder) keep their order; those of another go past
// them. A message of no folder (an answer) goes after everything sent before it.
std::string lane_of(const Json& message) {
    auto folder = message.find("folderId");
    auto project = message.find("project");
    if (folder == message.end() || !folder->is_string() || project == message.end() ||
        !project->is_string()) {
        return {};
    }
    return project->get<std::string>() + '\n' + folder->get<std::string>();
}

// Takes the messages of the line that may go now: ready, with nothing unsent before them in
// their lane or of no lane.
std::vector<Json> take_ready(std::deque<std::shared_ptr<WaitingSends::Message>>& messages) {
    std::vector<Json> ready;
    std::set<std::string_view> held_lanes;
    for (auto it = messages.begin(); it != messages.end();) {
        WaitingSends::Message& entry = **it;
        const bool answer = entry.lane.empty();
        if (entry.ready && !held_lanes.contains(entry.lane) &&
            (!answer || it == messages.begin())) {
            ready.push_back(std::move(entry.message));
            it = messages.erase(it);
            continue;
        }
        if (answer) {
            break; // everything after it waits for it
        }
        held_lanes.insert(entry.lane);
        ++it;
    }
    return ready;
}

// Sends what may go of the connection's line, outside the lock; one thread at a time sends a
// connection's messages, and it sends what became ready meanwhile too.
void send_ready(const std::shared_ptr<WaitingSends>& waiting,
                const std::function<void(uint64_t, const Json&)>& send, uint64_t connection) {
    std::unique_lock held(waiting->lock);
    auto line = waiting->of_connection.find(connection);
    if (line == waiting->of_connection.end() || line->second.sending) {
        return;
    }
    line->second.sending = true;
    for (;;) {
        std::vector<Json> ready = take_ready(line->second.messages);
        if (ready.empty()) {
            line->second.sending = false;
            if (line->second.messages.empty()) {
                waiting->of_connection.erase(line);
            }
            return;
        }
        held.unlock();
        for (const Json& message : ready) {
            send(connection, message);
        }
        held.lock();
    }
}

} // namespace

void send_in_order(WatcherService& service, uint64_t connection, Json message,
                   const WatchedFolder* told) {
    const std::shared_ptr<WaitingSends>& waiting = service.waiting_sends;
    auto entry = std::make_shared<WaitingSends::Message>();
    {
        std::lock_guard held(waiting->lock);
        // Only this thread puts messages in line: when none to this connection waits, none can
        // come before this one is sent.
        if (!told && !waiting->of_connection.contains(connection)) {
            entry.reset();
        } else {
            entry->lane = lane_of(message);
            entry->message = std::move(message);
            entry->ready = !told;
            waiting->of_connection[connection].messages.push_back(entry);
        }
    }
    if (!entry) {
        service.context.send(connection, message);
        return;
    }
    if (!told) {
        send_ready(waiting, service.context.send, connection);
        return;
    }
    // It waits for its own folder's record only: another folder's saves never hold it up.
    service.records.saver().after(told->snapshot_file,
                                  [send = service.context.send, waiting, connection, entry] {
                                      {
                                          std::lock_guard held(waiting->lock);
                                          entry->ready = true;
                                      }
                                      send_ready(waiting, send, connection);
                                  });
}

void send_machine_info(WatcherService& service, uint64_t connection) {
    // An answer: after whatever was sent to the connection before it was asked.
    send_in_order(service, connection, machine_message(service.paths), nullptr);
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
