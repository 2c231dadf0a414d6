#include "agent/core/setup_agent.hpp"

#include "agent/bridge/bridge_server.hpp"
#include "agent/bridge/bridge_state.hpp"
#include "agent/core/links.hpp"
#include "agent/core/log.hpp"
#include "agent/core/runtime.hpp"
#include "agent/core/tray.hpp"

#include <algorithm>

namespace zilk::core {

Result<void> setup_agent(StartupData data, const shell::AppHandle& app, Runtime& runtime) {
    // 1. Links act at once from here on.
    store_link_app_handle(LinkAppHandle{
        [app](int code) { return app.request_exit(code); },
        // Installing an update comes with the updater.
        [](const std::string&) {},
    });

    // 2. Notification area.
    store_tray_app_handle(app);
    set_tray_status_line(std::string(not_connected_text));
    if (auto made = make_tray_icon(app); !made) {
        return made;
    }

    // 4. The bridge, with the notification area following its connections.
    auto state = std::make_shared<bridge::BridgeState>(runtime);
    // The server holds the bridge while the runtime runs, and the bridge is what calls the
    // callback, so the callback refers to it plainly (a shared reference would be a cycle).
    state->set_connections_changed_callback([&bridge_state = *state] {
        on_connections_changed(bridge_state.connected_host_versions(bridge::HostApp::Premiere),
                               bridge_state.connected_host_versions(bridge::HostApp::AfterEffects));
    });

    // 7. Bridge server.
    bridge::serve_bridge(state);

    // 8. The launch link, then the links that waited.
    flush_pending_links(data.launch_link);

    // 9. Host monitor.
    if (std::find(data.arguments.begin(), data.arguments.end(), "--stay") != data.arguments.end()) {
        write_log_line("hosts: --stay, not watching for host apps");
    }
    return {};
}

} // namespace zilk::core
