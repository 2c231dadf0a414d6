#pragma once
// The entry's choice between the setup window and handing the command line to the carried
// installer unchanged, and that hand-over.
#include "setup/setup_temp.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::setup {

// Whether one argument, with its ASCII letters in upper case, is "/SILENT" or "/VERYSILENT".
bool is_silent_switch(std::string_view argument);
bool asks_for_silent_install(const std::vector<std::string>& args);

// Reads one string value: (machine root?, key, value name).
using RegistryReader = std::function<std::optional<std::string>(
    bool local_machine, std::string_view subkey, std::string_view name)>;
// Whether the web view runtime that the window needs is installed, by its version value.
bool web_view_runtime_installed(const RegistryReader& read);

// Writes the installer out, runs it with `args` (after the program name) and waits for it:
// its exit code, or why it cannot be written, started or waited for. The temporary folder is
// removed before this returns.
Result<std::uint32_t> run_carried_installer(SetupTemp& temp, const std::vector<std::string>& args);

// The same, with 1 for an installer that cannot run: what a caller of the bare installer
// would see.
std::uint32_t run_installer_passthrough(SetupTemp& temp, const std::vector<std::string>& args);

} // namespace zilk::setup
