#pragma once
// The updater's page commands: `update_status`, `update_check`, `update_install` and
// `update_set_auto`. They reach the agent's Updater through the shell's managed state.
#include "shell/command_table.hpp"

#include <vector>

namespace zilk::update {

std::vector<shell::Command> update_commands();

} // namespace zilk::update
