#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zilk::platform {

std::optional<std::string> environment_variable(std::string_view name);
// Sets (or with nullopt removes) a variable of this process.
void set_environment_variable(std::string_view name, std::optional<std::string_view> value);

// The agent's data folder: %APPDATA%\Zilk, or the relative folder Zilk when APPDATA is not
// set or is empty.
std::filesystem::path data_folder();

// The user's Documents folder as the system's known-folder service reports it; none when it
// cannot. The stand-in takes it from ZILK_STAND_IN_DOCUMENTS and has none without it.
std::optional<std::filesystem::path> documents_folder();

// The user's roaming application-data folder (APPDATA); none when it is not set.
std::optional<std::filesystem::path> roaming_folder();

// The user's local application-data folder (LOCALAPPDATA; the stand-in uses XDG rules).
std::filesystem::path local_app_data_folder();

} // namespace zilk::platform
