#pragma once
// One plug-in connection after its websocket handshake: turns frames into messages, handles
// the bridge's own message types, hands the rest to the product's handler, and tidies up at
// the end. The socket side lives in the server; this part is plain and runs on the
// connection's task, one frame at a time.
#include "agent/plugins/bridge_state.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zilk::bridge {

enum class FrameKind { Text, Binary, Ping, Pong, Close };

// The text a frame carries as a message, or none when it is to be skipped (empty, or a
// payload that is not UTF-8). A close frame carries its reason text.
std::optional<std::string_view> frame_text(FrameKind kind, std::string_view payload);

// The log line for a probe answer that took longer than two seconds, or none.
std::optional<std::string> probe_line(uint64_t connection_id, core::HostApp app,
                                      const Json& message, int64_t now_ms);

// Whether a handshake with this Origin header (none when absent) may go ahead. Our plug-ins
// send none (the UXP runtime) or the file origin of a local extension page (the CEP runtime);
// anything else is a page the user happens to have open, `null` included (sandboxed frames and
// local files of any page send it).
bool handshake_origin_allowed(const std::optional<std::string_view>& origin);

// The identity under which an accepted plug-in keeps its place at the bridge: its product, host
// application and kind. Kinds other than our plug-ins' own ("cep", "uxp") count as one, so that
// there are only as many identities as products turned on, times six.
std::string plugin_identity(std::string_view product, core::HostApp app, std::string_view host);

// Puts a `probe` on the queue every `interval` of the clock until the queue is closed.
void run_probe_task(Clock& clock, std::shared_ptr<plugins::OutgoingQueue> queue,
                    std::chrono::milliseconds interval = std::chrono::seconds(30));

class BridgeSession {
public:
    BridgeSession(std::shared_ptr<plugins::BridgeState> state, uint64_t id,
                  std::shared_ptr<plugins::OutgoingQueue> outgoing);

    uint64_t id() const { return id_; }
    void handle_frame(FrameKind kind, std::string_view payload);
    // A message whose text is known to be UTF-8 (a text frame, checked by the websocket layer).
    void handle_text(std::string_view text);
    // The connection has ended: closes the queue and forgets the registered plug-in.
    void end();
    // The identity of the plug-in that the last accepted `hello` named; none before one.
    const std::optional<std::string>& identity() const { return identity_; }
    // Whether a `hello` came and was refused.
    bool hello_refused() const { return hello_refused_; }

private:
    void handle_hello(const Json& message);
    void handle_result(const Json& message);
    void handle_probe_result(const Json& message);
    void handle_other(const Json& message, const std::string& type);

    std::shared_ptr<plugins::BridgeState> state_;
    uint64_t id_;
    // Shared with the connection's writer and, after the hello, the bridge's table.
    std::shared_ptr<plugins::OutgoingQueue> outgoing_;
    std::optional<std::string> product_;
    core::HostApp app_ = core::HostApp::Premiere;
    std::optional<std::string> identity_;
    bool hello_refused_ = false;
};

} // namespace zilk::bridge
