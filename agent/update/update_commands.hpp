#pragma once
// The updater's page commands: `update_status`, `update_check`, `update_install` and
// `update_set_auto`. They reach the agent's Updater through the shell's managed state.
#include "agent/core/command_table.hpp"

#include <vector>

namespace zilk::update {

std::vector<core::Command> update_commands();

} // namespace zilk::update
