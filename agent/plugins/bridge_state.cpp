#include "agent/plugins/bridge_state.hpp"

#include "base/time.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zilk::plugins {

namespace {
constexpr const char* launcher_product = "zilk.launcher";

// The compact text of {"type": "exec", "id": id, "action": action}, keys in order, written
// without making that object first: the frame is on the way of every run.
std::string exec_frame(uint64_t id, const Json& action) {
    return fmt::format(R"({{"action":{},"id":{},"type":"exec"}})", to_compact_json(action), id);
}
} // namespace

std::optional<uint64_t> json_non_negative(const Json& object, const char* key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    auto it = object.find(key);
    if (it == object.end()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        return it->get<uint64_t>();
    }
    if (it->is_number_integer() && it->get<int64_t>() >= 0) {
        return static_cast<uint64_t>(it->get<int64_t>());
    }
    return std::nullopt;
}

void BridgeState::register_plugin_handler(const std::string& product,
                                          std::shared_ptr<PluginHandler> handler) {
    std::shared_ptr<PluginHandler> old;
    {
        std::lock_guard guard(handlers_lock_);
        old = std::exchange(handlers_[product], std::move(handler));
    }
    // `old` is released here, outside the lock.
}

std::shared_ptr<PluginHandler> BridgeState::plugin_handler_for(const std::string& product) const {
    std::lock_guard guard(handlers_lock_);
    auto it = handlers_.find(product);
    return it == handlers_.end() ? nullptr : it->second;
}

void BridgeState::insert_connection(uint64_t id, PluginConnection connection) {
    PluginConnection replaced;
    std::lock_guard guard(connections_lock_);
    auto [it, inserted] = connections_.try_emplace(id);
    replaced = std::exchange(it->second, std::move(connection));
}

std::optional<PluginConnection> BridgeState::remove_connection(uint64_t id) {
    std::lock_guard guard(connections_lock_);
    auto node = connections_.extract(id);
    if (node.empty()) {
        return std::nullopt;
    }
    return std::move(node.mapped());
}

std::optional<uint64_t> BridgeState::find_plugin_connection(const std::string& product,
                                                            core::HostApp app) const {
    std::lock_guard guard(connections_lock_);
    for (const char* kind : {"uxp", "cep"}) {
        // The map is ordered by id, so the last match is the most recent connection.
        for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) {
            const auto& c = it->second;
            if (c.product == product && c.app == app && c.host == kind) {
                return it->first;
            }
        }
    }
    return std::nullopt;
}

std::optional<core::HostApp> BridgeState::connection_app(uint64_t id) const {
    std::lock_guard guard(connections_lock_);
    auto it = connections_.find(id);
    return it == connections_.end() ? std::nullopt : std::optional(it->second.app);
}

std::optional<std::string> BridgeState::connection_host_kind(uint64_t id) const {
    std::lock_guard guard(connections_lock_);
    auto it = connections_.find(id);
    return it == connections_.end() ? std::nullopt : std::optional(it->second.host);
}

std::vector<std::string> BridgeState::connected_host_versions(core::HostApp app) const {
    std::vector<std::string> versions;
    {
        std::lock_guard guard(connections_lock_);
        for (const auto& [id, c] : connections_) {
            if (c.app == app && c.host != "dev") {
                versions.push_back(c.host_version);
            }
        }
    }
    std::sort(versions.begin(), versions.end());
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    return versions;
}

std::vector<core::HostApp> BridgeState::launcher_plugin_apps() const {
    std::vector<core::HostApp> apps;
    for (core::HostApp app : {core::HostApp::Premiere, core::HostApp::AfterEffects}) {
        if (find_plugin_connection(launcher_product, app)) {
            apps.push_back(app);
        }
    }
    return apps;
}

bool BridgeState::send_to_connection(uint64_t id, const Json& message) const {
    return send_text_to_connection(id, to_compact_json(message));
}

bool BridgeState::send_text_to_connection(uint64_t id, std::string text) const {
    std::shared_ptr<OutgoingQueue> outgoing;
    {
        std::lock_guard guard(connections_lock_);
        auto it = connections_.find(id);
        if (it == connections_.end()) {
            return false;
        }
        outgoing = it->second.outgoing;
    }
    // Put outside the lock: on the I/O thread the put writes the frame there and then.
    return outgoing && outgoing->put(std::move(text));
}

void BridgeState::set_connections_changed_callback(std::function<void()> callback) {
    auto shared = callback ? std::make_shared<std::function<void()>>(std::move(callback)) : nullptr;
    std::lock_guard guard(on_change_lock_);
    on_change_ = std::move(shared);
}

void BridgeState::notify_connections_changed() const {
    std::shared_ptr<std::function<void()>> callback;
    {
        std::lock_guard guard(on_change_lock_);
        callback = on_change_;
    }
    if (callback) {
        (*callback)();
    }
}

void BridgeState::set_link_handler(std::function<void(std::string_view link)> handler) {
    auto shared = handler
                      ? std::make_shared<std::function<void(std::string_view)>>(std::move(handler))
                      : nullptr;
    std::lock_guard guard(on_link_lock_);
    on_link_ = std::move(shared);
}

void BridgeState::handle_link(std::string_view link) const {
    std::shared_ptr<std::function<void(std::string_view)>> handler;
    {
        std::lock_guard guard(on_link_lock_);
        handler = on_link_;
    }
    if (handler) {
        (*handler)(link);
    }
}

std::optional<BridgeState::PendingExec> BridgeState::take_pending(uint64_t id) {
    std::lock_guard guard(pending_lock_);
    auto node = pending_execs_.extract(id);
    if (node.empty()) {
        return std::nullopt;
    }
    return std::move(node.mapped());
}

void BridgeState::exec_on_plugin(core::HostApp app, const Json& action,
                                 std::chrono::milliseconds timeout, ExecCallback done) {
    auto fail_later = [this, &done](std::string text) {
        runtime_.post([done = std::move(done), text = std::move(text)] { done(fail(text)); });
    };
    auto connection = find_plugin_connection(launcher_product, app);
    if (!connection) {
        fail_later(fmt::format("no {} plugin connected", core::host_app_name(app)));
        return;
    }
    uint64_t id = take_id();
    {
        std::lock_guard guard(pending_lock_);
        auto& entry = pending_execs_[id];
        entry.connection_id = *connection;
        entry.done = std::move(done);
        entry.sent_ms = unix_time_ms();
        entry.start = std::chrono::steady_clock::now();
    }
    if (!send_text_to_connection(*connection, exec_frame(id, action))) {
        if (auto exec = take_pending(id)) {
            runtime_.post(
                [done = std::move(exec->done)] { done(fail("plugin connection closed")); });
        }
        return;
    }
    auto timer = runtime_.run_after(timeout, [weak = weak_from_this(), id] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (auto exec = self->take_pending(id)) {
            exec->done(fail("plugin did not answer"));
        }
    });
    std::lock_guard guard(pending_lock_);
    auto it = pending_execs_.find(id);
    if (it != pending_execs_.end()) {
        it->second.timeout = timer;
    }
}

bool BridgeState::deliver_answer(uint64_t connection_id, uint64_t request_id, const Json& answer) {
    std::optional<PendingExec> exec;
    {
        std::lock_guard guard(pending_lock_);
        auto it = pending_execs_.find(request_id);
        // Only the connection the request went to may answer it: request ids are sequential,
        // and another plug-in must not be able to answer in its place.
        if (it == pending_execs_.end() || it->second.connection_id != connection_id) {
            return false;
        }
        exec = std::move(it->second);
        pending_execs_.erase(it);
    }
    exec->timeout.cancel();
    runtime_.post([self = shared_from_this(), request_id, exec = std::move(*exec),
                   answer]() mutable { self->finish_exec(request_id, std::move(exec), answer); });
    return true;
}

void BridgeState::finish_exec(uint64_t id, PendingExec exec, Json answer) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - exec.start);
    if (auto line = slow_exec_line(id, elapsed, exec.sent_ms, answer)) {
        platform::write_log_line(*line);
    }
    auto handler = plugin_handler_for(launcher_product);
    if (!handler) {
        exec.done(std::move(answer));
        return;
    }
    auto shared_answer = std::make_shared<const Json>(std::move(answer));
    handler->exec_answered(*shared_answer,
                           [done = std::move(exec.done), shared_answer] { done(*shared_answer); });
}

std::optional<std::string> slow_exec_line(uint64_t id, std::chrono::milliseconds elapsed,
                                          int64_t sent_ms, const Json& answer) {
    if (elapsed <= std::chrono::milliseconds(2000)) {
        return std::nullopt;
    }
    std::string suffix;
    if (auto got = json_non_negative(answer, "got")) {
        double reached =
            std::max<double>(0, static_cast<double>(*got) - static_cast<double>(sent_ms));
        suffix = fmt::format("; it reached the plugin after {:.1f} s", reached / 1000);
    }
    return fmt::format("bridge: exec {} took {:.1f} s{}", id,
                       static_cast<double>(elapsed.count()) / 1000, suffix);
}

} // namespace zilk::plugins
