#include "agent/bridge/bridge_session.hpp"

#include "agent/bridge/bridge_message.hpp"
#include "base/time.hpp"
#include "base/utf.hpp"
#include "platform/log.hpp"

#include <fmt/format.h>

namespace zilk::bridge {

namespace {

constexpr const char* default_product = "zilk.launcher";

// A message this large keeps the pool busy for seconds (a plug-in's own stay far below it): its
// line tells why the agent is slow meanwhile.
constexpr std::size_t logged_parse = std::size_t{16} << 20;

std::string text_or(const Json& message, const char* key, std::string_view fallback) {
    if (message.is_object()) {
        auto it = message.find(key);
        if (it != message.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return std::string(fallback);
}

double seconds_between(uint64_t from, uint64_t to) {
    return to > from ? static_cast<double>(to - from) / 1000 : 0.0;
}

} // namespace

std::optional<std::string_view> frame_text(FrameKind, std::string_view payload) {
    if (payload.empty() || !is_valid_utf8(payload)) {
        return std::nullopt;
    }
    return payload;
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

std::optional<std::string> probe_line(uint64_t connection_id, core::HostApp app,
                                      const Json& message, int64_t now_ms) {
    if (now_ms < 0) {
        return std::nullopt; // a clock before 1970 measures nothing
    }
    uint64_t sent = plugins::json_non_negative(message, "sent").value_or(0);
    uint64_t got = plugins::json_non_negative(message, "got").value_or(0);
    auto done = plugins::json_non_negative(message, "done");
    uint64_t now = static_cast<uint64_t>(now_ms);
    uint64_t total = now > sent ? now - sent : 0;
    if (total <= 2000) {
        return std::nullopt;
    }
    return fmt::format(
        "bridge: probe to conn {} took {:.1f} s (reached the plugin after {:.1f} s, {} answered "
        "in {:.1f} s)",
        connection_id, static_cast<double>(total) / 1000, seconds_between(sent, got),
        core::host_app_name(app), done ? seconds_between(got, *done) : 0.0);
}

std::string plugin_identity(std::string_view product, core::HostApp app, std::string_view host) {
    std::string_view kind = host == "cep" || host == "uxp" ? host : "";
    // The product is the only part that may hold any character, so it goes last.
    return fmt::format("{}/{}/{}", core::host_app_code(app), kind, product);
}

void run_probe_task(Clock& clock, std::shared_ptr<plugins::OutgoingQueue> queue,
                    std::chrono::milliseconds interval) {
    clock.call_after(interval, [&clock, queue, interval] {
        Json probe = {{"type", "probe"}, {"sent", unix_time_ms()}};
        if (queue->put(to_compact_json(probe))) {
            run_probe_task(clock, queue, interval);
        }
    });
}

BridgeSession::BridgeSession(std::shared_ptr<plugins::BridgeState> state, uint64_t id,
                             std::shared_ptr<plugins::OutgoingQueue> outgoing)
    : state_(std::move(state)), id_(id), outgoing_(std::move(outgoing)) {}

void BridgeSession::handle_frame(FrameKind kind, std::string_view payload) {
    if (auto text = frame_text(kind, payload)) {
        handle_text(*text);
    }
}

void BridgeSession::handle_text(std::string_view text) {
    if (text.empty()) {
        return;
    }
    if (text.size() >= logged_parse) {
        platform::write_log_line(fmt::format("bridge: parsing a message of {:.1f} MiB from conn {}",
                                             static_cast<double>(text.size()) / (1 << 20), id_));
    }
    // A quit waits for the pool's work under way: the reading of a large message is given up.
    ParseStop ending = [this] { return state_->runtime().stopping(); };
    auto given_up = [this] {
        platform::write_log_line(
            fmt::format("bridge: message from conn {} not handled: the agent is ending", id_));
    };
    MessageHead head = read_message_head(text, ending);
    if (head.given_up) {
        given_up();
        return;
    }
    if (head.json && head.type == "ping") {
        // Nothing else of a ping is read, so it needs no parse, however long it is.
        outgoing_->put(R"({"type":"pong"})");
        return;
    }
    auto parsed = parse_message(text, head, ending);
    if (!parsed) {
        if (parsed.error() == json_parse_stopped) {
            given_up();
        } else {
            platform::write_log_line(fmt::format("bridge: bad json from {}", id_));
        }
        return;
    }
    const Json& message = *parsed;
    std::string type = text_or(message, "type", "");
    if (type == "log") {
        platform::write_log_line(
            fmt::format("plugin[{}]: {}", id_, platform::log_text(text_or(message, "msg", ""))));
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
    // The plug-in's own words, as they go into log lines.
    std::string logged_host = platform::log_text(host);
    std::string logged_product = platform::log_text(product);
    uint64_t protocol = plugins::json_non_negative(message, "protocol").value_or(1);

    auto handler = state_->plugin_handler_for(product);
    if (!handler) {
        platform::write_log_line(
            fmt::format("bridge: {} plugin for {} refused: product not turned on (conn {})",
                        logged_host, logged_product, id_));
        hello_refused_ = true;
        return;
    }
    core::HostApp app = core::HostApp::Premiere;
    auto app_value = message.find("app");
    if (app_value != message.end() && app_value->is_string()) {
        if (*app_value == "aeft") {
            app = core::HostApp::AfterEffects;
        } else if (*app_value != "ppro") {
            platform::write_log_line(
                fmt::format("bridge: {} plugin for {} refused: unknown app {} (conn {})",
                            logged_host, logged_product,
                            platform::log_quoted(app_value->get_ref<const std::string&>()), id_));
            hello_refused_ = true;
            return;
        }
    }
    app_ = app;
    state_->insert_connection(
        id_, plugins::PluginConnection{product, host, host_version, outgoing_, protocol, app});
    // Logged once the connection is registered: whoever reads the line may send to it at once.
    platform::write_log_line(fmt::format(
        "bridge: {} plugin for {} connected (conn {}, protocol {}, {} {}, plugin {})", logged_host,
        logged_product, id_, protocol, core::host_app_name(app), platform::log_text(host_version),
        platform::log_text(text_or(message, "pluginVersion", "?"))));
    product_ = product;
    identity_ = plugin_identity(product, app, host);
    handler->hello(id_, message);
    state_->notify_connections_changed();
    auto probes = message.find("probes");
    if (probes != message.end() && *probes == true) {
        run_probe_task(state_->clock(), outgoing_);
    }
}

void BridgeSession::handle_result(const Json& message) {
    auto request = plugins::json_non_negative(message, "id");
    if (!request) {
        return;
    }
    if (!state_->deliver_answer(id_, *request, message)) {
        platform::write_log_line(fmt::format("bridge: late answer to exec {}: {}", *request,
                                             platform::log_text(to_compact_json(message))));
    }
}

void BridgeSession::handle_probe_result(const Json& message) {
    if (auto line = probe_line(id_, app_, message, unix_time_ms())) {
        platform::write_log_line(*line);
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
    platform::write_log_line(
        fmt::format("bridge: unknown message type {} from {}", platform::log_quoted(type), id_));
}

void BridgeSession::end() {
    outgoing_->close();
    auto removed = state_->remove_connection(id_);
    if (!removed) {
        return;
    }
    platform::write_log_line(
        fmt::format("bridge: {} plugin for {} disconnected (conn {}, protocol {}, {} {})",
                    platform::log_text(removed->host), platform::log_text(removed->product), id_,
                    removed->protocol, core::host_app_name(removed->app),
                    platform::log_text(removed->host_version)));
    if (auto handler = state_->plugin_handler_for(removed->product)) {
        handler->disconnected(id_);
    }
    state_->notify_connections_changed();
}

} // namespace zilk::bridge
