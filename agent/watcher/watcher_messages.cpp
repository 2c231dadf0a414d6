#include "agent/watcher/watcher_messages.hpp"

#include "agent/watcher/project_watch.hpp"

#include "base/utf.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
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
// their lane, and no answer before them; and the answers with nothing unsent before them. Looks
// only at the lanes told of, and at those an answer held once it goes.
std::vector<Json> take_ready(WaitingSends::Line& line) {
    std::vector<Json> ready;
    std::set<std::string> lanes = std::exchange(line.changed, {});
    for (;;) {
        const uint64_t first_answer =
            line.answers.empty() ? UINT64_MAX : line.answers.front()->number;
        for (const std::string& lane : lanes) {
            auto found = line.lanes.find(lane);
            if (found == line.lanes.end()) {
                line.behind_answer.erase(lane);
                continue;
            }
            auto& messages = found->second;
            while (!messages.empty() && messages.front()->ready &&
                   messages.front()->number < first_answer) {
                ready.push_back(std::move(messages.front()->message));
                line.unsent.erase(messages.front()->number);
                messages.pop_front();
            }
            if (!messages.empty() && messages.front()->ready) {
                line.behind_answer.insert(lane);
            } else {
                line.behind_answer.erase(lane);
            }
            if (messages.empty()) {
                line.lanes.erase(found);
            }
        }
        bool answered = false;
        while (!line.answers.empty() && line.answers.front()->ready &&
               (line.unsent.empty() || *line.unsent.begin() > line.answers.front()->number)) {
            ready.push_back(std::move(line.answers.front()->message));
            line.answers.pop_front();
            answered = true;
        }
        if (!answered || line.behind_answer.empty()) {
            return ready;
        }
        lanes = line.behind_answer; // what the answers held may go now
    }
}

// Sends what may go of the connection's line, outside the lock; one thread at a time sends a
// connection's messages, and it sends what became ready meanwhile too.
void send_ready(const std::shared_ptr<WaitingSends>& waiting,
                const std::function<void(uint64_t, const Json&)>& send, uint64_t connection,
                const std::string& lane) {
    std::unique_lock held(waiting->lock);
    auto line = waiting->of_connection.find(connection);
    if (line == waiting->of_connection.end()) {
        return;
    }
    line->second.changed.insert(lane);
    if (line->second.sending) {
        return; // the sending thread looks at it
    }
    line->second.sending = true;
    for (;;) {
        std::vector<Json> ready = take_ready(line->second);
        if (ready.empty()) {
            line->second.sending = false;
            if (line->second.lanes.empty() && line->second.answers.empty()) {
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

namespace {

// Whether another watched folder's record, as last put in line, tells what a message tells.
bool record_tells(const WatchedFolder& other, const Tells& tells) {
    if (!other.scanner || !other.record_current) {
        return false;
    }
    const auto& files = other.scanner->snapshot.files;
    const auto& settle = other.scanner->settle;
    return std::all_of(tells.held.begin(), tells.held.end(),
                       [&](const std::string& path) { return files.contains(path); }) &&
           std::all_of(tells.gone.begin(), tells.gone.end(), [&](const std::string& path) {
               return !files.contains(path) && !settle.contains(path);
           });
}

} // namespace

void send_in_order(WatcherService& service, uint64_t connection, Json message,
                   const WatchedFolder* told, std::optional<Tells> tells) {
    const std::shared_ptr<WaitingSends>& waiting = service.waiting_sends;
    auto entry = std::make_shared<WaitingSends::Message>();
    bool ready = false; // a refusal may let it go from a writer's thread as soon as it is in line
    {
        std::lock_guard held(waiting->lock);
        // Only this thread puts messages in line: when none to this connection waits, none can
        // come before this one is sent.
        if (!told && !waiting->of_connection.contains(connection)) {
            entry.reset();
        } else {
            WaitingSends::Line& line = waiting->of_connection[connection];
            entry->lane = lane_of(message);
            entry->message = std::move(message);
            entry->ready = !told || (!told->gate->local->on_disk && told->gate->open);
            ready = entry->ready;
            entry->number = line.next++;
            if (entry->lane.empty()) {
                line.answers.push_back(entry);
            } else {
                line.lanes[entry->lane].push_back(entry);
                line.unsent.insert(entry->number);
            }
            if (!entry->ready && !told->gate->local->on_disk) {
                // A refusal of the write lets it go.
                std::erase_if(told->gate->held, [](const auto& h) { return h.second.expired(); });
                told->gate->held.emplace_back(connection, entry);
            }
        }
    }
    if (!entry) {
        service.context.send(connection, message);
        return;
    }
    if (ready) {
        send_ready(waiting, service.context.send, connection, entry->lane);
        return;
    }
    // It waits for its own folder's record, or another record of the same local folder that
    // tells as much; another folder's saves never hold it up.
    auto release = [send = service.context.send, waiting, connection, entry] {
        {
            std::lock_guard held(waiting->lock);
            if (std::exchange(entry->ready, true)) {
                return; // another record let it go
            }
        }
        send_ready(waiting, send, connection, entry->lane);
    };
    if (tells) {
        for (uint64_t key : service.folder_index.of_same_local_folder(told->key)) {
            const WatchedFolder* other = folder_by_key(service, key);
            if (other && other != told && record_tells(*other, *tells)) {
                service.records.saver().after(other->snapshot_file, release);
            }
        }
    }
    service.records.saver().after(told->snapshot_file, std::move(release));
}

void record_asked(WatcherService& service, WatchedFolder& folder) {
    std::lock_guard held(service.waiting_sends->lock);
    folder.gate->open = false;
}

platform::FileSaver::Done record_outcome(WatcherService& service, const WatchedFolder& folder) {
    return [gate = folder.gate, waiting = service.waiting_sends, send = service.context.send,
            path = folder.settings.path](const Result<void>& saved) {
        std::vector<std::pair<uint64_t, std::string>> lanes;
        std::optional<std::string> line;
        {
            std::lock_guard held(waiting->lock);
            if (saved) {
                gate->local->on_disk = true;
                gate->open = false;
                gate->held.clear();
                if (std::exchange(gate->refusal_told, false)) {
                    line = fmt::format("watcher: the record of {} is saved: its offers go on",
                                       platform::log_text(path));
                }
            } else if (!gate->local->on_disk) {
                gate->open = true;
                for (const auto& [connection, message] : std::exchange(gate->held, {})) {
                    if (auto entry = message.lock(); entry && !entry->ready) {
                        entry->ready = true;
                        lanes.emplace_back(connection, entry->lane);
                    }
                }
                if (!std::exchange(gate->gap_told, true)) {
                    line = fmt::format(
                        "watcher: the disk refused the first record of {}: {}; its clips are "
                        "offered all the same, but until a record is saved, one copied in is "
                        "not known to be new if the agent ends first, nor one copied while it "
                        "is down",
                        platform::log_text(path), platform::log_text(saved.error()));
                }
            } else if (!std::exchange(gate->refusal_told, true)) {
                line = fmt::format(
                    "watcher: the offers of {} wait for its record, which the disk refused: {}",
                    platform::log_text(path), platform::log_text(saved.error()));
            }
        }
        if (line) {
            platform::write_log_line(*line);
        }
        for (const auto& [connection, lane] : lanes) {
            send_ready(waiting, send, connection, lane);
        }
    };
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
