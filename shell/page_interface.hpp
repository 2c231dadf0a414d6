#pragma once
// The page interface: the global object `window.zilkShell` that every page finds before its own
// scripts run, with `invoke(command, args)` (a promise of the command's answer, rejected with
// its error text) and `listen(event, handler)` (the handler receives {event, payload}). It also
// tells when the page's window was hidden, on the page's own clock (`performance.now()`, its
// events' time stamps): the handler of `onHidden(handler)` gets a time each time the page learns
// one, and `hiddenAt()` answers the last (null before any). Everything typed before such a time
// was typed before a hide, and nothing typed at a later show is older: the hide's own time, or,
// while the system web view's word of it is late or lost, another time that holds so. A page may
// learn of a hide after keys typed at the next show, and the same time more than once.
#include <string_view>

namespace zilk::shell {

// Both interfaces also make a part of the page marked `data-drag-region` (and not a control in
// it), pressed with the main button, ask the shell to move the window, as a title bar would.

// The page interface for pages in a browser, carried over a WebSocket to
// `/{label}/__zilk/ws` of the page's own origin; {label} is the first part of the page's path.
std::string_view websocket_page_interface_script();

// The page interface for pages in the system web view, carried over its own message channel
// (`window.chrome.webview`); without that channel every call is refused.
std::string_view web_view_page_interface_script();

} // namespace zilk::shell
