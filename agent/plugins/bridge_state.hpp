#pragma once
// The one bridge object, shared by the server's connection tasks and by everything in the
// agent that talks to a plug-in: the number counter, the registered connections, the product
// handlers and the exec requests that wait for their answers.
#include "agent/core/host_app.hpp"
#include "agent/plugins/outgoing_queue.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/runtime.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::plugins {

// One plug-in after its hello.
struct PluginConnection {
    std::string product;
    std::string host; // plug-in kind: "cep", "uxp", or whatever the plug-in sent
    std::string host_version;
    // Shared with the connection's task and writer; a put after the connection ended fails.
    std::shared_ptr<OutgoingQueue> outgoing;
    uint64_t protocol = 1;
    core::HostApp app = core::HostApp::Premiere;
};

// What a product registers under its product id. Called on the connection's task, one
// message at a time per connection; each call must return promptly.
class PluginHandler {
public:
    virtual ~PluginHandler() = default;
    virtual void hello(uint64_t connection_id, const Json& message) = 0;
    // Answers whether the product handled the message.
    virtual bool message(uint64_t connection_id, const Json& message) = 0;
    virtual void disconnected(uint64_t connection_id) = 0;
    // Runs before the caller of exec_on_plugin receives `answer`; call `done` when finished
    // (from any thread). The default finishes at once.
    virtual void exec_answered(const Json& answer, std::function<void()> done) {
        exec_answered_default(answer, std::move(done));
    }
    static void exec_answered_default(const Json&, std::function<void()> done) { done(); }
};

using ExecCallback = std::function<void(Result<Json>)>;

class BridgeState : public std::enable_shared_from_this<BridgeState> {
public:
    // Exec time-outs run on `runtime`; probes, runs' pauses and the Launcher's other timers fall
    // due on `clock`. Whoever owns the two stops the clock before the runtime goes, so a timer
    // may post into the runtime. Made through std::make_shared: pending time-outs hold only a
    // weak reference.
    explicit BridgeState(platform::Runtime& runtime,
                         std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>())
        : runtime_(runtime), clock_(std::move(clock)) {}

    // Takes the next number of the one sequence shared by connections and requests.
    uint64_t take_id() { return next_id_.fetch_add(1); }

    platform::Runtime& runtime() { return runtime_; }
    Clock& clock() { return *clock_; }
    // For work that may outlive the bridge (a call still waiting on a host at the end).
    std::shared_ptr<Clock> shared_clock() const { return clock_; }

    // ---- handlers
    void register_plugin_handler(const std::string& product, std::shared_ptr<PluginHandler> h);
    std::shared_ptr<PluginHandler> plugin_handler_for(const std::string& product) const;

    // ---- connections (written by the connection tasks)
    void insert_connection(uint64_t id, PluginConnection connection);
    std::optional<PluginConnection> remove_connection(uint64_t id);

    // ---- queries
    std::optional<uint64_t> find_plugin_connection(const std::string& product,
                                                   core::HostApp app) const;
    std::optional<core::HostApp> connection_app(uint64_t id) const;
    std::optional<std::string> connection_host_kind(uint64_t id) const;
    std::vector<std::string> connected_host_versions(core::HostApp app) const;
    std::vector<core::HostApp> launcher_plugin_apps() const;

    // Queues the value as one compact text frame; false when the connection is unknown or
    // its queue is closed.
    bool send_to_connection(uint64_t id, const Json& message) const;

    // ---- the connection-change callback
    void set_connections_changed_callback(std::function<void()> callback);
    void notify_connections_changed() const;

    // ---- the link that a second start of the agent hands over
    void set_link_handler(std::function<void(std::string_view link)> handler);
    void handle_link(std::string_view link) const;

    // ---- requests
    // Sends an `exec` to the Launcher plug-in of `app` and calls `done` once, on the runtime,
    // with the whole answer or an error text.
    void exec_on_plugin(core::HostApp app, const Json& action, std::chrono::milliseconds timeout,
                        ExecCallback done);

    // The connection task hands over a `result` here. False when no request waits for that
    // id from that connection: the caller then logs it as a late answer.
    bool deliver_answer(uint64_t connection_id, uint64_t request_id, const Json& answer);

private:
    struct PendingExec {
        uint64_t connection_id = 0;
        int64_t sent_ms = 0;
        std::chrono::steady_clock::time_point start;
        ExecCallback done;
        platform::Runtime::Timer timeout;
    };
    std::optional<PendingExec> take_pending(uint64_t id);
    bool send_text_to_connection(uint64_t id, std::string text) const;
    void finish_exec(uint64_t id, PendingExec exec, Json answer);

    platform::Runtime& runtime_;
    std::shared_ptr<Clock> clock_;
    std::atomic<uint64_t> next_id_{1};

    mutable std::mutex connections_lock_;
    std::map<uint64_t, PluginConnection> connections_;

    // Shared with the callers of plugin_handler_for, which call a handler outside the lock: a
    // handler registered anew meanwhile stays until their call ends.
    mutable std::mutex handlers_lock_;
    std::map<std::string, std::shared_ptr<PluginHandler>> handlers_;

    std::mutex pending_lock_;
    std::map<uint64_t, PendingExec> pending_execs_;

    // Both callbacks are taken under their lock and called outside it; sharing keeps one alive
    // through a call while it is replaced.
    mutable std::mutex on_change_lock_;
    std::shared_ptr<std::function<void()>> on_change_;

    mutable std::mutex on_link_lock_;
    std::shared_ptr<std::function<void(std::string_view)>> on_link_;
};

// Free-function forms under the names the rest of the agent uses.
inline void register_plugin_handler(BridgeState& state, const std::string& product,
                                    std::shared_ptr<PluginHandler> handler) {
    state.register_plugin_handler(product, std::move(handler));
}

// The log line of an answer that took longer than two seconds, or none.
std::optional<std::string> slow_exec_line(uint64_t id, std::chrono::milliseconds elapsed,
                                          int64_t sent_ms, const Json& answer);

// Reads a key as a non-negative integer; none when absent or of another kind.
std::optional<uint64_t> json_non_negative(const Json& object, const char* key);

} // namespace zilk::plugins
