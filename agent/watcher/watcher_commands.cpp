#include "agent/watcher/watcher_commands.hpp"

#include "platform/log.hpp"

#include <fmt/format.h>
#include <limits>
#include <type_traits>

namespace zilk::watcher {

namespace {

template <typename T, typename Variant> struct kind_of;
template <typename T, typename... Kinds> struct kind_of<T, std::variant<Kinds...>> {
    static constexpr size_t value = [] {
        size_t index = 0;
        (void)((std::is_same_v<T, Kinds> ? true : (++index, false)) || ...);
        return index;
    }();
};
template <typename T> constexpr size_t kind = kind_of<T, WatcherCommand>::value;

// Counted for what a command holds, not for its exact size in memory.
constexpr size_t small_command = 64;
constexpr uint64_t no_connection = std::numeric_limits<uint64_t>::max();

// About what a parsed value holds: each value, each key and the text of each string. The walk
// keeps its own stack, so a deep value costs no call stack.
size_t json_bytes(const Json& value) {
    size_t bytes = 0;
    std::vector<const Json*> left{&value};
    while (!left.empty()) {
        const Json* next = left.back();
        left.pop_back();
        bytes += sizeof(Json);
        if (next->is_string()) {
            bytes += next->get_ref<const std::string&>().size();
        } else if (next->is_object()) {
            for (auto it = next->begin(); it != next->end(); ++it) {
                // The key's text and the node that holds the member.
                bytes += it.key().size() + sizeof(std::string) + 4 * sizeof(void*);
                left.push_back(&it.value());
            }
        } else if (next->is_array()) {
            for (const Json& element : *next) {
                left.push_back(&element);
            }
        }
    }
    return bytes;
}

std::string project_guid(const Json& message) {
    if (!message.is_object()) {
        return {};
    }
    auto project = message.find("project");
    if (project == message.end() || !project->is_object()) {
        return {};
    }
    auto guid = project->find("guid");
    return guid != project->end() && guid->is_string() ? guid->get<std::string>() : std::string();
}

std::string optional_project(const std::optional<std::string>& project) {
    return project ? "1" + *project : "0";
}

struct Described {
    size_t bytes = small_command;
    std::optional<uint64_t> connection;
    std::optional<WatcherChannel::CoalesceKey> key;
    // Whether a newer command takes the waiting one's place (it says more), or is dropped for
    // it (the waiting one, handled later than now, does all it would).
    bool newer_replaces = false;
};

Described describe(const WatcherCommand& command) {
    return std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            Described d;
            if constexpr (std::is_same_v<T, WatchProject>) {
                d.bytes += json_bytes(c.message);
                d.connection = c.connection;
                d.key = {kind<T>, c.connection, project_guid(c.message)};
                d.newer_replaces = true;
            } else if constexpr (std::is_same_v<T, UnwatchProject>) {
                d.bytes += c.project ? c.project->size() : 0;
                d.connection = c.connection;
                d.key = {kind<T>, c.connection, optional_project(c.project)};
            } else if constexpr (std::is_same_v<T, SyncNow>) {
                d.bytes += c.project ? c.project->size() : 0;
                d.connection = c.connection;
                d.key = {kind<T>, c.connection, optional_project(c.project)};
                d.newer_replaces = true;
            } else if constexpr (std::is_same_v<T, ImportFailed>) {
                d.bytes += c.project.size() + c.folder_id.size();
                for (const std::string& path : c.failed) {
                    d.bytes += sizeof(std::string) + path.size();
                }
                d.connection = c.connection;
            } else if constexpr (std::is_same_v<T, FolderChanged>) {
                d.key = {kind<T>, c.key, std::string()};
            } else if constexpr (std::is_same_v<T, GetMachine>) {
                d.connection = c.connection;
                d.key = {kind<T>, c.connection, std::string()};
            } else if constexpr (std::is_same_v<T, SetPathMappings>) {
                d.bytes += json_bytes(c.mappings);
                d.key = {kind<T>, 0, std::string()};
                d.newer_replaces = true;
            } else if constexpr (std::is_same_v<T, ReloadPathContext> ||
                                 std::is_same_v<T, SyncAll>) {
                d.key = {kind<T>, 0, std::string()};
            }
            return d;
        },
        command);
}

} // namespace

bool WatcherChannel::send(WatcherCommand command) {
    const Described described = describe(command);
    std::optional<std::string> line;
    std::optional<std::string> dropped;
    bool refused = false;
    {
        std::lock_guard guard(lock_);
        if (closed_) {
            return false;
        }
        // An unwatch undoes what its projects' waiting messages would do: they go, so that
        // no later message of the project can be placed before it.
        const auto* unwatch = std::get_if<UnwatchProject>(&command);
        if (unwatch) {
            drop_projects_of(unwatch->connection, unwatch->project);
        }
        std::optional<uint64_t> replaced;
        if (described.key) {
            if (auto found = keyed_.find(*described.key); found != keyed_.end()) {
                if (!described.newer_replaces) {
                    return true;
                }
                replaced = found->second;
            }
        }
        // A newer command takes the waiting one's place, so that a project's message is
        // handled no later than its first one would have been; room is made for it as if
        // the waiting one had gone, which stays when there is none.
        const size_t waiting_bytes = replaced ? queue_.at(*replaced).bytes : 0;
        account(described.connection, waiting_bytes, false);
        // The unwatch of a connection's end is always taken: it frees what the connection held.
        const bool always = unwatch && !unwatch->project;
        refused = !always && !make_room(described.connection, described.bytes, dropped);
        if (refused) {
            account(described.connection, waiting_bytes, true);
            const uint64_t who = described.connection.value_or(no_connection);
            if (refusing_.insert(who).second) {
                line = fmt::format(
                    "watcher: dropping {}'s commands: more than {} MiB of them wait (at most "
                    "{} MiB each, {} MiB in all)",
                    who == no_connection ? std::string("the agent")
                                         : fmt::format("connection {}", who),
                    (who == no_connection ? bytes_ : held_by(who)) >> 20,
                    bounds_.bytes_per_connection >> 20, bounds_.bytes_in_all >> 20);
            }
        } else {
            account(described.connection, described.bytes, true);
            if (replaced) {
                Waiting& waiting = queue_.at(*replaced);
                waiting.command = std::move(command);
                waiting.bytes = described.bytes;
            } else {
                const uint64_t place = next_++;
                if (described.key) {
                    keyed_[*described.key] = place;
                }
                queue_.emplace(place, Waiting{std::move(command), described.bytes,
                                              described.connection, described.key});
            }
        }
    }
    if (dropped) {
        platform::write_log_line(*dropped);
    }
    if (line) {
        platform::write_log_line(*line);
    }
    if (refused) {
        return false;
    }
    changed_.notify_all();
    return true;
}

size_t WatcherChannel::held_by(uint64_t connection) const {
    auto held = bytes_of_connection_.find(connection);
    return held == bytes_of_connection_.end() ? 0 : held->second;
}

void WatcherChannel::account(std::optional<uint64_t> connection, size_t bytes, bool added) {
    if (bytes == 0) {
        return;
    }
    if (added) {
        bytes_ += bytes;
        if (connection) {
            bytes_of_connection_[*connection] += bytes;
        }
        return;
    }
    bytes_ -= bytes;
    if (connection) {
        auto held = bytes_of_connection_.find(*connection);
        held->second -= bytes;
        if (held->second == 0) {
            bytes_of_connection_.erase(held);
        }
    }
}

void WatcherChannel::forget(std::map<uint64_t, Waiting>::iterator waiting) {
    if (waiting->second.key) {
        if (auto keyed = keyed_.find(*waiting->second.key);
            keyed != keyed_.end() && keyed->second == waiting->first) {
            keyed_.erase(keyed);
        }
    }
    const uint64_t who = waiting->second.connection.value_or(no_connection);
    account(waiting->second.connection, waiting->second.bytes, false);
    queue_.erase(waiting);
    // A spell of dropped commands ends once what was held has gone.
    if (bytes_ == 0) {
        refusing_.clear();
    } else if (who != no_connection && !bytes_of_connection_.contains(who)) {
        refusing_.erase(who);
    }
}

void WatcherChannel::drop_projects_of(uint64_t connection,
                                      const std::optional<std::string>& project) {
    std::vector<uint64_t> places;
    if (project) {
        if (auto found = keyed_.find({kind<WatchProject>, connection, *project});
            found != keyed_.end()) {
            places.push_back(found->second);
        }
    } else {
        for (auto it = keyed_.lower_bound({kind<WatchProject>, connection, std::string()});
             it != keyed_.end() && std::get<0>(it->first) == kind<WatchProject> &&
             std::get<1>(it->first) == connection;
             ++it) {
            places.push_back(it->second);
        }
    }
    for (uint64_t place : places) {
        forget(queue_.find(place));
    }
}

bool WatcherChannel::make_room(std::optional<uint64_t> connection, size_t bytes,
                               std::optional<std::string>& dropped_line) {
    const size_t held = connection ? held_by(*connection) : 0;
    if (connection && held + bytes > bounds_.bytes_per_connection) {
        return false;
    }
    while (bytes_ + bytes > bounds_.bytes_in_all) {
        // The connection holding the most loses its waiting projects first, so that one with
        // an ordinary message is never refused while another holds far more.
        auto most =
            std::max_element(bytes_of_connection_.begin(), bytes_of_connection_.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        if (most == bytes_of_connection_.end() || (connection && most->first == *connection) ||
            most->second <= held + bytes) {
            return false;
        }
        const uint64_t holder = most->first;
        const size_t before = queue_.size();
        drop_projects_of(holder, std::nullopt);
        if (queue_.size() == before) {
            return false;
        }
        // One line for as much as the connection's share: a flood of them is bounded too.
        dropped_line = fmt::format("watcher: dropped {} waiting project message(s) of "
                                   "connection {}: it held the most when {} MiB waited",
                                   before - queue_.size(), holder, bounds_.bytes_in_all >> 20);
    }
    return true;
}

void WatcherChannel::close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        closed_flag_.store(true, std::memory_order_relaxed);
        queue_.clear();
        keyed_.clear();
        bytes_of_connection_.clear();
        bytes_ = 0;
    }
    changed_.notify_all();
}

void WatcherChannel::deadline_passed(uint64_t ticket) {
    {
        std::lock_guard guard(lock_);
        expired_ = std::max(expired_, ticket);
    }
    changed_.notify_all();
}

std::optional<WatcherCommand> WatcherChannel::take_front() {
    if (closed_ || queue_.empty()) {
        return std::nullopt;
    }
    auto front = queue_.begin();
    WatcherCommand command = std::move(front->second.command);
    forget(front);
    return command;
}

WatcherChannel::Received WatcherChannel::receive_until(Clock& clock, Clock::time_point deadline) {
    uint64_t ticket = 0;
    {
        std::lock_guard guard(lock_);
        ticket = ++waits_;
    }
    // The clock wakes the wait, so that a test's clock decides when the deadline has passed.
    clock.call_at(deadline, [weak = weak_from_this(), ticket] {
        if (auto channel = weak.lock()) {
            channel->deadline_passed(ticket);
        }
    });
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return closed_ || !queue_.empty() || expired_ >= ticket; });
    if (closed_) {
        return {Woken::closed, std::nullopt};
    }
    if (auto command = take_front()) {
        return {Woken::command, std::move(command)};
    }
    return {Woken::deadline, std::nullopt};
}

std::optional<WatcherCommand> WatcherChannel::try_receive() {
    std::lock_guard guard(lock_);
    return take_front();
}

size_t WatcherChannel::waiting() const {
    std::lock_guard guard(lock_);
    return queue_.size();
}

size_t WatcherChannel::waiting_bytes() const {
    std::lock_guard guard(lock_);
    return bytes_;
}

void WatcherHandle::send(WatcherCommand command) {
    std::lock_guard guard(lock_);
    (void)sender_->send(std::move(command));
}

} // namespace zilk::watcher
