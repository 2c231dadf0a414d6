#pragma once
// The MCP endpoint's share of the agent's start-up, and the settings page's switch for it.
#include "agent/launcher/launcher_state.hpp"
#include "agent/launcher/mcp_server.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"

#include <memory>
#include <vector>

namespace zilk::launcher {

// general.aiApps: true only for the boolean true.
bool ai_apps_on(const Json& general_section);

// Makes the endpoint for the Launcher, registers it as managed state, lets every save of the
// `general` section start or stop it, and starts it now when AI apps are allowed.
std::shared_ptr<McpEndpoint> start_mcp_endpoint(const shell::AppHandle& app,
                                                const Launcher& launcher,
                                                platform::Runtime& runtime);

// `mcp_set_enabled`.
std::vector<shell::Command> mcp_commands();

} // namespace zilk::launcher
