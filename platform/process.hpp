#pragma once
#include "base/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zilk::platform {

// Starts a program with arguments and does not wait for it.
Result<void> start_process(const std::string& program, const std::vector<std::string>& args);

// The command line that CreateProcessW is given for the program and its arguments, each
// argument quoted so that the started program reads it back unchanged.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

// The path of the running executable.
std::string current_executable_path();

// Standard input and output carry raw bytes (no text-mode translation on Windows).
void use_binary_stdio();

} // namespace zilk::platform
