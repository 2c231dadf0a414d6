#pragma once
// Path rules of the custom folder and the folder check, written for an explicit path style so
// that the Windows rules are tested on this machine too.
#include "base/json.hpp"
#include "base/path_style.hpp"
#include "base/result.hpp"
#include "setup/setup_config.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zilk::setup {

// White space off both ends.
std::string trim_blanks(std::string_view text);

// Blanks off both ends, then double quotes off either end.
std::string strip_folder_text(std::string_view text);

// The custom folder as the install takes it: stripped, then trailing backslashes removed,
// except the one of a drive root, so "D:\" stays "D:\" and never turns into the drive-relative
// "D:".
std::string normalize_custom_dir(std::string_view text);

// What the folder check needs of the file system, so its rules are tested with a table.
struct FolderProbe {
    std::function<bool(const std::filesystem::path&)> is_folder;
    std::function<bool(const std::filesystem::path&)> is_file;
    std::function<std::optional<std::array<std::uint16_t, 4>>(const std::filesystem::path&)>
        product_version;
};

FolderProbe system_folder_probe();

// "25.1.3", or "25.0" when the third number is 0.
std::string short_version(const std::array<std::uint16_t, 4>& version);

// The answer of `setup_check_folder`.
Result<Json> check_folder(std::string_view text, const Config& config, PathStyle style,
                          const FolderProbe& probe);

} // namespace zilk::setup
