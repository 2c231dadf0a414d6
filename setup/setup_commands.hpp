#pragma once
// The ten commands of the setup page.
#include "setup/folder_rules.hpp"
#include "setup/setup_state.hpp"
#include "shell/command_table.hpp"

#include <memory>
#include <string_view>

namespace zilk::setup {

// The maker's site: `setup_open` opens addresses on it and nothing else.
inline constexpr std::string_view site_address = "https://zilk.app";

// The address continues with nothing, or with a path, query or fragment, so a longer host name
// ("https://zilk.app.evil.net") or a user part ("https://zilk.app@evil.net") is not the site.
bool is_site_address(std::string_view url);

// What `setup_launch` starts: the file `launch` in the install folder (the folder without its
// trailing separators), in that folder.
struct LaunchProgram {
    std::string path;
    std::string folder;
};
LaunchProgram launch_program(std::string_view location, std::string_view launch, PathStyle style);

// Height for `setup_resize`: between 380 and 720 logical pixels.
double clamp_setup_height(double height);

shell::CommandTable setup_commands(std::shared_ptr<SetupState> state);

} // namespace zilk::setup
