#include "agent/bridge/bridge_session.hpp"

#include "agent/core/log.hpp"
#include "base/time.hpp"
#include "base/utf.hpp"

#include <fmt/format.h>

namespace zilk::bridge {

namespace {

constexpr const char* default_product = "zilk.launcher";

std::string text_or(const Json& message, const char* key, std::string_view fallback) {
    if (message.is_object()) {
        auto it = message.find(key);
        if (it != message.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return std::string(fallback);
}

// No plug-in message comes near this; a document nested deeper is refused before it is read,
// because writing it out again (a late answer's log line, a product's diagnostic copy) would
// recurse once per level and overflow the stack.
constexpr int deepest_nesting = 512;

bool nesting_within(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

double seconds_between(uint64_t from, uint64_t to) {
    return to > from ? static_cast<double>(to - from) / 1000 : 0.0;
}

} // namespace

std::optional<std::string> frame_text(FrameKind, std::string_view payload) {
    if (payload.empty() || !is_valid_utf8(payload)) {
        return std::nullopt;
    }
    return std::string(payload);
}

bool handshake_origin_allowed(const std::optional<std::string_view>& origin) {
    if (!origin) {
        return true;
    }
    std::string lower;
    for (char c : *origin) {
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return lower == "file://";
}

std::optional<std::string> probe_line(uint64_t connection_id, HostApp app, const Json& message,
                                      int64_t now_ms) {
    if (now_ms < 0) {
        return std::nullopt; // a clock before 1970 measures nothing
    }
    uint64_t sent = json_non_negative(message, "sent").value_or(0);
    uint64_t got = json_non_negative(message, "got").value_or(0);
    auto done = json_non_negative(message, "done");
    uint64_t now = static_cast<uint64_t>(now_ms);
    uint64_t total = now > sent ? now - sent : 0;
    if (total <= 2000) {
        return std::nullopt;
    }
    return fmt::format(
        "bridge: probe to conn {} took {:.1f} s (reached the plugin after {:.1f} s, {} answered "
        "in {:.1f} s)",
        connection_id, static_cast<double>(total) / 1000, seconds_between(sent, got),
        host_app_name(app), done ? seconds_between(got, *done) : 0.0);
}

void run_probe_task(core::Runtime& runtime, std::shared_ptr<OutgoingQueue> queue,
                    std::chrono::milliseconds interval) {
    runtime.run_after(interval, [&runtime, queue, interval] {
        Json probe = {{"type", "probe"}, {"sent", unix_time_ms()}};
        if (queue->put(to_compact_json(probe))) {
            run_probe_task(runtime, queue, interval);
        }
    });
}

BridgeSession::BridgeSession(std::shared_ptr<BridgeState> state, uint64_t id,
                             std::shared_ptr<OutgoingQueue> outgoing)
    : state_(std::move(state)), id_(id), outgoing_(std::move(outgoing)) {}

void BridgeSession::handle_frame(FrameKind kind, std::string_view payload) {
    if (auto text = frame_text(kind, payload)) {
        handle_text(*text);
    }
}

void BridgeSession::handle_text(std::string_view text) {
    auto parsed =
        nesting_within(text, deepest_nesting) ? parse_json(text) : fail("nested too deeply");
    if (!parsed) {
        core::write_log_line(fmt::format("bridge: bad json from {}", id_));
        return;
    }
    const Json& message = *parsed;
    std::string type = text_or(message, "type", "");
    if (type == "log") {
        core::write_log_line(fmt::format("plugin[{}]: {}", id_, text_or(message, "msg", "")));
    } else if (type == "link") {
        state_->handle_link(text_or(message, "url", ""));
    } else if (type == "ping") {
        outgoing_->put(R"({"type":"pong"})");
    } else if (type == "hello") {
        handle_hello(message);
    } else if (type == "result") {
        handle_result(message);
    } else if (type == "probeResult") {
        handle_probe_result(message);
    } else {
        handle_other(message, type);
    }
}

void BridgeSession::handle_hello(const Json& message) {
    std::string product = text_or(message, "product", default_product);
    std::string host = text_or(message, "host", "?");
    std::string host_version = text_or(message, "hostVersion", "?");
    uint64_t protocol = json_non_negative(message, "protocol").value_or(1);

    auto handler = state_->plugin_handler_for(product);
    if (!handler) {
        core::write_log_line(
            fmt::format("bridge: {} plugin for {} refused: product not turned on (conn {})", host,
                        product, id_));
        return;
    }
    HostApp app = HostApp::Premiere;
    auto app_value = message.find("app");
    if (app_value != message.end() && app_value->is_string()) {
        if (*app_value == "aeft") {
            app = HostApp::AfterEffects;
        } else if (*app_value != "ppro") {
            core::write_log_line(
                fmt::format("bridge: {} plugin for {} refused: unknown app {} (conn {})", host,
                            product, app_value->dump(), id_));
            return;
        }
    }
    app_ = app;
    core::write_log_line(
        fmt::format("bridge: {} plugin for {} connected (conn {}, protocol {}, {} {}, plugin {})",
                    host, product, id_, protocol, host_app_name(app), host_version,
                    text_or(message, "pluginVersion", "?")));
    state_->insert_connection(
        id_, PluginConnection{product, host, host_version, outgoing_, protocol, app});
    product_ = product;
    handler->hello(id_, message);
    state_->notify_connections_changed();
    auto probes = message.find("probes");
    if (probes != message.end() && *probes == true) {
        run_probe_task(state_->runtime(), outgoing_, probe_interval);
    }
}

void BridgeSession::handle_result(const Json& message) {
    auto request = json_non_negative(message, "id");
    if (!request) {
        return;
    }
    if (!state_->deliver_answer(id_, *request, message)) {
        core::write_log_line(
            fmt::format("bridge: late answer to exec {}: {}", *request, to_compact_json(message)));
    }
}

void BridgeSession::handle_probe_result(const Json& message) {
    if (auto line = probe_line(id_, app_, message, unix_time_ms())) {
        core::write_log_line(*line);
    }
}

void BridgeSession::handle_other(const Json& message, const std::string& type) {
    if (product_) {
        if (auto handler = state_->plugin_handler_for(*product_)) {
            if (handler->message(id_, message)) {
                return;
            }
        }
    }
    core::write_log_line(
        fmt::format("bridge: unknown message type {} from {}", Json(type).dump(), id_));
}

void BridgeSession::end() {
    outgoing_->close();
    auto removed = state_->remove_connection(id_);
    if (!removed) {
        return;
    }
    core::write_log_line(
        fmt::format("bridge: {} plugin for {} disconnected (conn {}, protocol {}, {} {})",
                    removed->host, removed->product, id_, removed->protocol,
                    host_app_name(removed->app), removed->host_version));
    if (auto handler = state_->plugin_handler_for(removed->product)) {
        handler->disconnected(id_);
    }
    state_->notify_connections_changed();
}

} // namespace zilk::bridge
