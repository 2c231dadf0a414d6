#include "shell/page_interface.hpp"

#include <string>

namespace zilk::shell {

namespace {

// What both page interfaces share. `transport` is put where `receive` is in scope and defines
// `ready()` (nothing when calls can go out at once, else a promise of the channel, rejected
// with the error when there is none) and
// `post(text)`; it hands every message that comes to `receive(data)`, and calls `hidden(at)` each
// time the page learns when its window was last hidden.
std::string page_interface_script(std::string_view transport) {
    return std::string(R"js((() => {
  const waiting = new Map();
  const listeners = new Map();
  let next = 1;
  // When the window was last hidden, as far as the page has been told, on the page's clock (as
  // `performance.now()` and its events' time stamps read it); and who hears of it.
  let hiddenAt = null;
  const hideHandlers = [];
  function hidden(at) {
    hiddenAt = at;
    for (const handler of hideHandlers) handler(at);
  }
  // A time the shell tells in whole milliseconds since 1970 on the system's clock, which the page
  // reads too (`Date.now()`), put on the page's own clock: less than two milliseconds early for
  // the whole milliseconds of both, and never later than now.
  const pageTime = (at) => {
    const now = performance.now();
    return typeof at === 'number' ? Math.min(now, now - (Date.now() - at) - 1) : now;
  };
  function receive(data) {
    if ('event' in data) {
      for (const handler of listeners.get(data.event) ?? []) {
        handler({ event: data.event, payload: data.payload });
      }
      return;
    }
    const call = waiting.get(data.id);
    waiting.delete(data.id);
    if (call) data.ok ? call.resolve(data.value) : call.reject(data.error);
  }
)js") + std::string(transport) +
           R"js(  function invoke(command, args = {}) {
    const send = () => {
      const id = next++;
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        post(JSON.stringify({ id, command, args }));
      });
    };
    // Sent at once where the channel is there already, as pages count on for their order.
    const waited = ready();
    return waited ? waited.then(send) : send();
  }
  async function listen(event, handler) {
    await invoke('shell:events.listen', { event });
    if (!listeners.has(event)) listeners.set(event, []);
    listeners.get(event).push(handler);
  }
  if (typeof document !== 'undefined') {
    document.addEventListener('mousedown', (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (event.button !== 0 || !target || !target.closest('[data-drag-region]')) return;
      if (target.closest('button, input, select, textarea, a, [data-no-drag]')) return;
      event.preventDefault();
      invoke('shell:window.start_dragging').catch(() => {});
    });
  }
  Object.defineProperty(window, 'zilkShell', {
    value: Object.freeze({
      invoke,
      listen,
      hiddenAt: () => hiddenAt,
      onHidden: (handler) => void hideHandlers.push(handler),
    }),
  });
})();
)js";
}

} // namespace

std::string_view websocket_page_interface_script() {
    static const std::string script =
        page_interface_script(R"js(  const label = location.pathname.split('/')[1];
  const socket = new WebSocket(`ws://${location.host}/${label}/__zilk/ws`);
  const opened = new Promise((resolve, reject) => {
    socket.addEventListener('open', resolve);
    socket.addEventListener('error', () => reject('the page interface is not connected'));
  });
  // The window's visibility and focus, which the web view's browser gives its page itself: here
  // the host tells them, as they are when the page loads (on this script's tag) and at each
  // change, and the page hears them as the browser would tell them: the loss of the focus
  // before the hide, the show before the focus. Each change says when it was: the page learns
  // when a hide was just before it hears of it.
  const tag = document.currentScript?.dataset ?? {};
  let shown = tag.visible !== 'false';
  let focused = tag.focused !== 'false';
  Object.defineProperty(document, 'visibilityState', {
    configurable: true,
    get: () => (shown ? 'visible' : 'hidden'),
  });
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => !shown });
  function focusEvents(gained) {
    const element = document.activeElement;
    const fire = (target, type, bubbles) =>
      target.dispatchEvent(new FocusEvent(type, { bubbles }));
    const inside = element && element !== document.body ? element : null;
    if (gained) fire(window, 'focus', false);
    if (inside) {
      fire(inside, gained ? 'focus' : 'blur', false);
      fire(inside, gained ? 'focusin' : 'focusout', true);
    }
    if (!gained) fire(window, 'blur', false);
  }
  function windowChanged(state) {
    if (focused && !state.focused) {
      focused = false;
      focusEvents(false);
    }
    if (shown !== state.visible) {
      shown = state.visible;
      if (!shown) hidden(pageTime(state.at));
      document.dispatchEvent(new Event('visibilitychange', { bubbles: true }));
    }
    if (!focused && state.focused) {
      focused = true;
      focusEvents(true);
    }
  }
  socket.addEventListener('message', (message) => {
    const data = JSON.parse(message.data);
    if ('window' in data) windowChanged(data.window);
    else receive(data);
  });
  const ready = () => opened;
  const post = (text) => socket.send(text);
)js");
    return script;
}

std::string_view web_view_page_interface_script() {
    static const std::string script =
        page_interface_script(R"js(  const channel = window.chrome && window.chrome.webview;
  // The browser tells the page that its window was hidden (`visibilitychange`) without saying
  // when, and may tell it after keys typed at the next show; the shell tells when each hide and
  // show was, over the channel (`{"window": {"visible", "at"}}`), before or after the browser's
  // word. The page learns a hide's time as it comes, and again when the browser's word of that
  // hide comes after it: keys typed before the hide may reach the page between the two. A hide
  // the browser tells while the shell's last word is a show has its time still to come; until
  // then, and should it never come, the times the page learns are ones nothing typed at a later
  // show is older than: the shell's last show (the hide was after it, or the shell's word of it
  // was lost), and, when the next show's time comes, the earlier of it and the moment the page
  // heard of the hide.
  let told = null; // the shell's last word: 'visible', 'hidden' or none yet
  let shownAt = null; // the time of the shell's last show
  let heardAt = null; // when the page heard of a hide whose time is still to come
  if (typeof document !== 'undefined') {
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState !== 'hidden') return;
      if (told === 'hidden') return hidden(hiddenAt);
      heardAt = performance.now();
      if (shownAt !== null) hidden(shownAt);
    });
  }
  function windowChanged(state) {
    const at = pageTime(state.at);
    told = state.visible ? 'visible' : 'hidden';
    if (!state.visible) {
      heardAt = null;
      hidden(at);
      return;
    }
    shownAt = at;
    if (heardAt !== null) {
      hidden(Math.min(heardAt, at));
      // A hide heard after this show may be a later one, whose time is still to come.
      if (heardAt <= at) heardAt = null;
    }
  }
  if (channel) {
    channel.addEventListener('message', (message) => {
      const data = typeof message.data === 'string' ? JSON.parse(message.data) : message.data;
      if ('window' in data) windowChanged(data.window);
      else receive(data);
    });
  }
  const ready = () => (channel ? undefined : Promise.reject('the page interface is not connected'));
  const post = (text) => channel.postMessage(text);
)js");
    return script;
}

} // namespace zilk::shell
