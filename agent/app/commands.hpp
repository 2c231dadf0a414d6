#pragma once
// The agent's own page commands (settings, the log folder, the tray icon's setting); the
// start-up code puts them in the one command table with each subsystem's.
#include "agent/app/product.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"

#include <memory>
#include <vector>

namespace zilk::app {

std::vector<shell::Command> agent_commands();

// The one command table of an agent with these products installed: the core's commands, the
// hotkeys', each product's and the updater's. A product that is not installed offers none.
std::shared_ptr<shell::CommandTable>
agent_command_table(const std::vector<std::unique_ptr<Product>>& products);

// The core's own command bodies.
Result<Json> app_info(const shell::AppHandle& app);

} // namespace zilk::app
