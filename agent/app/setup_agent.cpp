#include "agent/app/setup_agent.hpp"

#include "agent/app/tray.hpp"
#include "agent/bridge/bridge_server.hpp"
#include "agent/core/links.hpp"
#include "agent/core/settings_store.hpp"
#include "agent/hostinput/hotkeys.hpp"
#include "agent/plugins/bridge_state.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"

#include <algorithm>
#include <chrono>

namespace zilk::app {

namespace {
// How long after a plug-in connects the notice of updated products waits.
constexpr std::chrono::seconds notice_delay{4};
} // namespace

Result<void> setup_agent(StartupData data, const std::vector<std::unique_ptr<Product>>& products,
                         const shell::AppHandle& app, platform::Runtime& runtime) {
    // 1. Links act at once from here on. A quit link that finds the loop gone leaves the process
    // to the agent's end under way, as every quit does, rather than ending it under its writes.
    data.links->store_app_handle(core::LinkAppHandle{
        [end = agent_ender(app)](int code) {
            end(code);
            return true;
        },
        [updater = data.updater](const std::string& product) {
            updater->start_update_install(product);
        },
    });

    // 2. Notification area.
    auto tray = std::make_shared<TrayModel>(data.updater, data.hotkeys);
    if (auto made = tray->make_icon(app); !made) {
        return made;
    }

    // 3. Updater.
    start_updater(app, *data.updater,
                  [tray](const Json& status) { tray->on_update_state_changed(status); });

    // 4. The bridge, with the notification area following its connections.
    auto state = std::make_shared<plugins::BridgeState>(runtime, data.clock);
    // The server holds the bridge while the runtime runs, and the bridge is what calls the
    // callback, so the callback refers to it plainly (a shared reference would be a cycle).
    bool launcher = std::find(data.product_ids.begin(), data.product_ids.end(), "zilk.launcher") !=
                    data.product_ids.end();
    // The runtime, whose timer shows the notice, runs no timer after it stopped, which is
    // before the products go.
    state->set_connections_changed_callback([&bridge_state = *state, tray, updater = data.updater,
                                             launcher, &products, &runtime,
                                             settings = data.settings] {
        auto premiere = bridge_state.connected_host_versions(core::HostApp::Premiere);
        auto after_effects = bridge_state.connected_host_versions(core::HostApp::AfterEffects);
        tray->on_connections_changed(premiere, after_effects);
        auto notice =
            take_update_notice(!premiere.empty() || !after_effects.empty(), launcher, *updater,
                               settings ? settings->load_section("launcher") : Json::object());
        if (notice) {
            // Shown a little later, once the host has settled; a timer of the runtime rather
            // than a thread of its own, so that nothing outlives the agent's end.
            (void)runtime.run_after(notice_delay, [&products, text = *notice] {
                for (const auto& product : products) {
                    product->show_update_notice(text);
                }
            });
        }
    });
    // A second start hands its launch link to this agent over the bridge.
    state->set_link_handler([links = data.links](std::string_view link) { links->handle(link); });

    // 5. The products register their handlers before the first plug-in can connect, then bind
    // the hotkeys of their settings sections.
    const auto& settings = data.settings;
    for (const auto& product : products) {
        ProductContext context{
            app,
            runtime,
            state,
            settings,
            data.hotkeys,
            data.blocking,
            [tray, id = std::string(product->id())](std::optional<std::string> line) {
                if (line) {
                    tray->set_product_status_line(id, *line);
                } else {
                    tray->clear_product_status_line(id);
                }
            },
            data.saver,
        };
        if (auto started = product->start(context); !started) {
            return started;
        }
        if (settings) {
            std::string section(product->hotkey_section());
            product->bind_hotkeys(settings->load_section(section));
            // The first binding starts the hotkeys' threads.
            if (auto started = data.hotkeys->started(); !started) {
                return started;
            }
            // The products outlive the shell's state, which holds the listener.
            settings->add_listener(
                section, [&product = *product](const Json& saved) { product.bind_hotkeys(saved); });
        }
    }

    // 7. Bridge server.
    bridge::serve_bridge(state);

    // 8. The launch link, then the links that waited.
    data.links->flush_pending(data.launch_link);

    // 9. Host monitor.
    return start_host_monitor(app, data.updater, data.arguments, data.options);
}

} // namespace zilk::app
