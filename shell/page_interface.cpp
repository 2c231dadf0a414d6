#include "shell/page_interface.hpp"

#include <string>

namespace zilk::shell {

std::string_view drag_region_script() {
    return R"js(  if (typeof document !== 'undefined') {
    document.addEventListener('mousedown', (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (event.button !== 0 || !target || !target.closest('[data-drag-region]')) return;
      if (target.closest('button, input, select, textarea, a, [data-no-drag]')) return;
      event.preventDefault();
      invoke('shell:window.start_dragging').catch(() => {});
    });
  }
)js";
}

std::string_view websocket_page_interface_script() {
    static const std::string script =
        std::string(R"js((() => {
  const label = location.pathname.split('/')[1];
  const socket = new WebSocket(`ws://${location.host}/${label}/__zilk/ws`);
  const opened = new Promise((resolve, reject) => {
    socket.addEventListener('open', resolve);
    socket.addEventListener('error', () => reject('the page interface is not connected'));
  });
  const waiting = new Map();
  const listeners = new Map();
  let next = 1;
  socket.addEventListener('message', (message) => {
    const data = JSON.parse(message.data);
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
  async function invoke(command, args = {}) {
    await opened;
    const id = next++;
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      socket.send(JSON.stringify({ id, command, args }));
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
