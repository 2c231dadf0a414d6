// The agent's Launcher with its bridge and its MCP endpoint as the Windows build runs them, for
// the endpoint's suite under Wine (tests/e2e/mcp_endpoint.test.mjs), without the windows that
// carry pages: no web view runtime runs under Wine, and without one the agent itself ends at
// start. The bridge and the endpoint listen on their shipped ports, with AI apps allowed; the
// log goes to standard error as well.
#include <utility> // before Asio: Boost 1.74's coroutine support needs it under GCC 12

#include "agent/bridge/bridge_server.hpp"
#include "agent/core/settings_store.hpp"
#include "agent/launcher/launcher_start.hpp"
#include "agent/launcher/mcp_start.hpp"
#include "agent/plugins/bridge_state.hpp"
#include "platform/command_line.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "shell/app.hpp"

#include <cstdio>

using namespace zilk;

int main(int argc, char** argv) {
    platform::remember_command_line(argc, argv);
    platform::open_agent_log({});
    platform::Runtime runtime;
    auto settings = std::make_shared<core::SettingsStore>();
    if (auto on = settings->save("general", Json{{"aiApps", true}}); !on) {
        std::fprintf(stderr, "cannot turn AI apps on: %s\n", on.error().c_str());
        return 1;
    }
    auto bridge = std::make_shared<plugins::BridgeState>(runtime);
    shell::App app(shell::ShellConfig{});
    app.handle().manage(settings);
    auto code = app.run(
        [&](const shell::AppHandle& handle) -> Result<void> {
            auto launcher = launcher::start_launcher(handle, bridge, settings);
            launcher::start_mcp_endpoint(handle, *launcher, runtime);
            bridge::serve_bridge(bridge);
            return {};
        },
        [](std::optional<int> code) { return code.has_value(); });
    runtime.stop();
    if (!code) {
        std::fprintf(stderr, "%s\n", code.error().c_str());
        return 1;
    }
    return *code;
}
