#pragma once
// The system's folder picker.
#include <filesystem>
#include <optional>
#include <string_view>

namespace zilk::platform {

// Shows the picker owned by `owner` (a native window handle, or null) and blocks until it
// closes: the chosen folder, or none when cancelled or failed. The stand-in has no picker.
std::optional<std::filesystem::path> pick_folder(void* owner, std::string_view title);

} // namespace zilk::platform
