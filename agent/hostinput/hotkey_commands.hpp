#pragma once
// The page commands of the hotkey table, for the agent's dispatcher. They reach the agent's
// HotkeyService as the shell's managed state.
#include "shell/command_table.hpp"

#include <vector>

namespace zilk::hostinput {

// `hotkeys_bound`: every binding of every owner, in table order. `hotkeys_pause` (argument
// `paused`, a boolean): while paused no chord fires; answers null.
std::vector<shell::Command> hotkey_commands();

} // namespace zilk::hostinput
