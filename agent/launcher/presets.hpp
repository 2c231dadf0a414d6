#pragma once
// The user's effect presets: which preset file is read (Documents, the Premiere version
// folder, the newest file across profiles), one index run, the flag set while the system
// refuses access to Documents, and turning presets on from the bar.
#include "agent/launcher/launcher_state.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::launcher {

inline constexpr std::string_view preset_file_name = "Effect Presets and Custom Items.prfpset";

// "25.6.0" -> "25.6", "25" -> "25.0", "25." -> "25.".
std::string preset_version_folder(std::string_view version);

// The full path as the log shows it, with backslashes between its parts.
std::string preset_log_path(const std::filesystem::path& path);

// One run, on the caller's thread: the access check, then the file read again unless it is
// unchanged since the last successful run.
void index_effect_presets(LauncherCore& core, const std::filesystem::path& documents,
                          const std::optional<std::string>& version);

// The bar's "Show my effect presets": while Documents is refused, the system's page for it is
// offered; otherwise the setting is saved, and once the file is written (or the save failed) the
// version is bumped and a run started. `done` is called after that, or at once when nothing is
// saved; the caller never waits on the disk.
void allow_presets(const Launcher& launcher, std::function<void()> done = {});

} // namespace zilk::launcher
