#include "shell/page_channel.hpp"

#include <cstddef>

namespace zilk::shell {

namespace {

// Reads the members `id` and `command` of a top-level object and passes over everything
// else, however deep; the parser keeps its nesting in a bit each, never on the call stack.
class CallHead {
public:
    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool value) { return scalar(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return scalar(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) {
        return scalar(Json(value));
    }
    bool string(std::string& value) {
        if (depth_ == 1 && key_ == "command") {
            command = value;
        }
        return scalar(Json(std::move(value)));
    }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) {
        object_at_top = object_at_top || depth_ == 0;
        return open();
    }
    bool start_array(std::size_t) { return open(); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& name) {
        if (depth_ == 1) {
            key_ = std::move(name);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    bool object_at_top = false;
    std::optional<Json> id; // only a plain value: the page interface numbers its calls
    std::optional<std::string> command;

private:
    bool scalar(Json value) {
        if (depth_ == 1 && key_ == "id") {
            id = std::move(value);
        }
        return true;
    }
    bool open() {
        if (depth_ == 1) {
            key_.clear(); // a container under `id` or `command` is neither
        }
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    std::string key_;
};

} // namespace

std::string page_url(std::string_view page) {
    std::string url(page_origin);
    url += '/';
    url += page.starts_with('/') ? page.substr(1) : page;
    return url;
}

std::string page_request_filter() {
    return std::string(page_origin) + "/*";
}

bool is_own_origin(std::string_view document_url) {
    if (!document_url.starts_with(page_origin)) {
        return false;
    }
    // The host must end here: "https://zilk.localhost.example.com" and a port are others.
    auto rest = document_url.substr(page_origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

namespace {
std::optional<PageCall> page_call_of(Json& parsed) {
    if (!parsed.is_object()) {
        return std::nullopt;
    }
    auto command = parsed.find("command");
    if (command == parsed.end() || !command->is_string()) {
        return std::nullopt;
    }
    PageCall call;
    call.id = parsed.contains("id") ? std::move(parsed["id"]) : Json(nullptr);
    call.command = command->get<std::string>();
    call.args = parsed.contains("args") ? std::move(parsed["args"]) : Json::object();
    return call;
}
} // namespace

std::optional<PageCall> parse_page_call(std::string_view message) {
    auto parsed = parse_json(message);
    if (!parsed) {
        return std::nullopt;
    }
    return page_call_of(*parsed);
}

std::optional<UnreadPageCall> read_too_deep_page_call(std::string_view message,
                                                      const std::string& error) {
    // Any other refusal (a byte-order mark, a NUL byte, broken JSON) comes before the depth.
    if (!error.starts_with("the JSON text nests deeper than")) {
        return std::nullopt;
    }
    CallHead head;
    try {
        if (!Json::sax_parse(message.begin(), message.end(), &head) || !head.object_at_top ||
            !head.id || !head.command) {
            return std::nullopt;
        }
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    return UnreadPageCall{std::move(*head.id), std::move(*head.command)};
}

std::string too_deep_call_error(const UnreadPageCall& call, const std::string& error) {
    return "invalid args for command `" + call.command + "`: " + error;
}

std::string reply_message(const Json& id, bool ok, const Json& value) {
    Json answer{{"id", id}, {"ok", ok}};
    answer[ok ? "value" : "error"] = value;
    return to_compact_json(answer);
}

std::string event_message(std::string_view event, const Json& payload) {
    return to_compact_json(Json{{"event", event}, {"payload", payload}});
}

std::string window_message(bool visible, int64_t at) {
    return to_compact_json(Json{{"window", {{"visible", visible}, {"at", at}}}});
}

void dispatch_page_message(BackendHost& host, const std::string& label, std::string_view message,
                           std::string_view document_url, PageSend send) {
    auto parsed = parse_json(message);
    if (!parsed) {
        if (auto unread = read_too_deep_page_call(message, parsed.error())) {
            send(reply_message(unread->id, false, too_deep_call_error(*unread, parsed.error())));
        }
        return;
    }
    auto call = page_call_of(*parsed);
    if (!call) {
        return;
    }
    Reply reply([id = call->id, send = std::move(send)](bool ok, Json value) {
        send(reply_message(id, ok, value));
    });
    host.on_page_invoke(label, call->command, std::move(call->args), is_own_origin(document_url),
                        std::move(reply));
}

} // namespace zilk::shell
