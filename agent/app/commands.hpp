#pragma once
// The agent's own page commands (settings, the log folder, the tray icon's setting); the
// start-up code puts them in the one command table with each subsystem's.
#include "shell/app.hpp"
#include "shell/command_table.hpp"

#include <vector>

namespace zilk::app {

std::vector<shell::Command> agent_commands();

// The core's own command bodies.
Result<Json> app_info(const shell::AppHandle& app);

} // namespace zilk::app
