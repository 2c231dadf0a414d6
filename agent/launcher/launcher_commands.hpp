#pragma once
// The Launcher's page commands: the catalogue for the bar and the settings window, the host
// menus for the settings window, the usage counts, recent items and favourites.
#include "agent/launcher/launcher_state.hpp"
#include "shell/command_table.hpp"

#include <vector>

namespace zilk::launcher {

std::vector<shell::Command> launcher_commands();

// The command bodies, for a Launcher that tests hold themselves.
Json get_index(const Launcher& launcher);
Json launcher_catalog(const Launcher& launcher);
Json launcher_prepare_settings(const Launcher& launcher);
// Answers once the settings file is written.
void bar_set_favourites(const Launcher& launcher, Json items, shell::CommandAnswer answer);

} // namespace zilk::launcher
