#include "agent/app/setup_agent.hpp"

#include "agent/app/tray.hpp"
#include "agent/bridge/bridge_server.hpp"
#include "agent/core/links.hpp"
#include "agent/core/settings_store.hpp"
#include "agent/hostinput/hotkeys.hpp"
#include "agent/launcher/bar_window.hpp"
#include "agent/launcher/launcher_hotkeys.hpp"
#include "agent/launcher/launcher_start.hpp"
#include "agent/launcher/mcp_start.hpp"
#include "agent/launcher/toast.hpp"
#include "agent/plugins/bridge_state.hpp"
#include "agent/watcher/watcher_start.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"

#include <algorithm>
#include <chrono>

namespace zilk::app {

namespace {
// How long after a plug-in connects the notice of updated products waits.
constexpr std::chrono::seconds notice_delay{4};

// The Watcher's hotkeys fire only over Premiere Pro, never over the agent's own windows; each
// set of bindings sends through a handle of its own.
void bind_watcher_hotkeys(const std::shared_ptr<hostinput::HotkeyService>& hotkeys,
                          watcher::WatcherSender sender, const Json& section) {
    if (!hotkeys) {
        return;
    }
    std::vector<hostinput::HotkeyBinding> bindings;
    for (watcher::WatcherHotkey& key : watcher::watcher_hotkeys(section)) {
        bindings.push_back(
            {std::move(key.id), std::move(key.label), key.chord, false, core::HostApp::Premiere});
    }
    auto handle = std::make_shared<watcher::WatcherHandle>(std::move(sender));
    hotkeys->bind("watcher", std::move(bindings),
                  [handle](const std::string& id, const hostinput::WindowTarget&) {
                      watcher::on_watcher_hotkey(*handle, id);
                  });
}
} // namespace

Result<void> setup_agent(StartupData data, const shell::AppHandle& app,
                         platform::Runtime& runtime) {
    // 1. Links act at once from here on.
    data.links->store_app_handle(core::LinkAppHandle{
        [app](int code) { return app.request_exit(code); },
        [updater = data.updater](const std::string& product) {
            updater->start_update_install(product);
        },
    });

    // 2. Notification area.
    auto tray = std::make_shared<TrayModel>();
    if (auto made = tray->make_icon(app); !made) {
        return made;
    }

    // 3. Updater.
    start_updater(app, *data.updater,
                  [tray](const Json& status) { tray->on_update_state_changed(status); });

    // 4. The bridge, with the notification area following its connections.
    auto state = std::make_shared<plugins::BridgeState>(runtime);
    // The server holds the bridge while the runtime runs, and the bridge is what calls the
    // callback, so the callback refers to it plainly (a shared reference would be a cycle).
    bool launcher = std::find(data.product_ids.begin(), data.product_ids.end(), "zilk.launcher") !=
                    data.product_ids.end();
    state->set_connections_changed_callback([&bridge_state = *state, tray, updater = data.updater,
                                             launcher, app, &runtime,
                                             settings = app.state<core::SettingsStore>()] {
        auto premiere = bridge_state.connected_host_versions(core::HostApp::Premiere);
        auto after_effects = bridge_state.connected_host_versions(core::HostApp::AfterEffects);
        tray->on_connections_changed(premiere, after_effects);
        auto notice =
            take_update_notice(!premiere.empty() || !after_effects.empty(), launcher, *updater,
                               settings ? settings->load_section("launcher") : Json::object());
        if (notice) {
            // Shown a little later, once the host has settled; a timer of the runtime rather
            // than a thread of its own, so that nothing outlives the agent's end.
            (void)runtime.run_after(notice_delay, [app, text = *notice] {
                if (auto toasts = app.state<launcher::Launcher>()) {
                    launcher::show_update_notice(app, *toasts, text);
                }
            });
        }
    });
    // A second start hands its launch link to this agent over the bridge.
    state->set_link_handler([links = data.links](std::string_view link) { links->handle(link); });

    // 5. The Launcher registers its handler before the first plug-in can connect.
    if (launcher) {
        auto launcher_state =
            launcher::start_launcher(app, state, app.state<core::SettingsStore>(), data.blocking);
        // 6. The MCP endpoint, on now when AI apps are allowed.
        launcher::start_mcp_endpoint(app, *launcher_state, runtime,
                                     [hotkeys = std::weak_ptr<hostinput::HotkeyService>(
                                          app.state<hostinput::HotkeyService>())] {
                                         if (auto service = hotkeys.lock()) {
                                             service->reset_keys();
                                         }
                                     });
        if (auto toast = launcher::build_toast_window(app); !toast) {
            return fail(toast.error());
        }
        if (auto bar = launcher::build_bar_window(app); !bar) {
            return fail(bar.error());
        }
        if (auto settings = app.state<core::SettingsStore>()) {
            launcher::bind_launcher_hotkeys(app, settings->load_section("launcher"));
            settings->add_listener("launcher", [weak = std::weak_ptr<shell::AppCore>(app.core())](
                                                   const Json& section) {
                if (auto core = weak.lock()) {
                    launcher::bind_launcher_hotkeys(shell::AppHandle(core), section);
                }
            });
        }
    }

    // 6. The Watcher's service thread and its handler, also before the first plug-in connects.
    if (std::find(data.product_ids.begin(), data.product_ids.end(), watcher::watcher_product) !=
        data.product_ids.end()) {
        auto settings = app.state<core::SettingsStore>();
        if (!settings) {
            return fail("start watcher: no settings store");
        }
        auto context = watcher::agent_watcher_context(
            state, settings, [tray](std::optional<std::string> line) {
                if (line) {
                    tray->set_product_status_line(std::string(watcher::watcher_product), *line);
                } else {
                    tray->clear_product_status_line(std::string(watcher::watcher_product));
                }
            });
        auto started =
            watcher::start_watcher(*state, *settings, std::move(context),
                                   [hotkeys = app.state<hostinput::HotkeyService>()](
                                       watcher::WatcherSender sender, const Json& section) {
                                       bind_watcher_hotkeys(hotkeys, std::move(sender), section);
                                   });
        if (!started) {
            return fail(started.error());
        }
        app.manage(*started);
    }

    // 7. Bridge server.
    bridge::serve_bridge(state);

    // 8. The launch link, then the links that waited.
    data.links->flush_pending(data.launch_link);

    // 9. Host monitor.
    start_host_monitor(app, data.updater, data.arguments, data.options);
    return {};
}

} // namespace zilk::app
