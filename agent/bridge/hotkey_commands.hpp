#pragma once
// The page commands of the hotkey table, for the agent's dispatcher.
#include "agent/core/command_table.hpp"

#include <vector>

namespace zilk::bridge {

// `hotkeys_bound` and `hotkeys_pause` (argument `paused`, a boolean).
std::vector<core::Command> hotkey_commands();

} // namespace zilk::bridge
