#include "shell/page_channel.hpp"

#include "shell/page_interface.hpp"

namespace zilk::shell {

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

std::optional<PageCall> parse_page_call(std::string_view message) {
    auto parsed = parse_json(message);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    auto command = parsed->find("command");
    if (command == parsed->end() || !command->is_string()) {
        return std::nullopt;
    }
    PageCall call;
    call.id = parsed->contains("id") ? (*parsed)["id"] : Json(nullptr);
    call.command = command->get<std::string>();
    call.args = parsed->contains("args") ? (*parsed)["args"] : Json::object();
    return call;
}

std::string reply_message(const Json& id, bool ok, const Json& value) {
    Json answer{{"id", id}, {"ok", ok}};
    answer[ok ? "value" : "error"] = value;
    return to_compact_json(answer);
}

std::string event_message(std::string_view event, const Json& payload) {
    return to_compact_json(Json{{"event", event}, {"payload", payload}});
}

void dispatch_page_message(BackendHost& host, const std::string& label, std::string_view message,
                           std::string_view document_url, PageSend send) {
    auto call = parse_page_call(message);
    if (!call) {
        return;
    }
    Reply reply([id = call->id, send = std::move(send)](bool ok, Json value) {
        send(reply_message(id, ok, value));
    });
    host.on_page_invoke(label, call->command, std::move(call->args), is_own_origin(document_url),
                        std::move(reply));
}

std::string_view web_view_page_interface_script() {
    static const std::string script =
        std::string(R"js((() => {
  const channel = window.chrome && window.chrome.webview;
  const waiting = new Map();
  const listeners = new Map();
  let next = 1;
  if (channel) {
    channel.addEventListener('message', (message) => {
      const data = typeof message.data === 'string' ? JSON.parse(message.data) : message.data;
      if ('event' in data) {
        for (const handler of listeners.get(data.event) ?? []) {
          handler({ event: data.event, payload: data.payload });
        }
        return;
      }
      const call = waiting.get(data.id);
      waiting.delete(data.id);
      if (call) data.ok ? call.resolve(data.value) : call.reject(data.error);
    });
  }
  function invoke(command, args = {}) {
    if (!channel) return Promise.reject('the page interface is not connected');
    const id = next++;
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      channel.postMessage(JSON.stringify({ id, command, args }));
    });
  }
  async function listen(event, handler) {
    await invoke('shell:events.listen', { event });
    if (!listeners.has(event)) listeners.set(event, []);
    listeners.get(event).push(handler);
  }
)js") + std::string(drag_region_script()) +
        R"js(  Object.defineProperty(window, 'zilkShell', { value: Object.freeze({ invoke, listen }) });
})();
)js";
    return script;
}

} // namespace zilk::shell
