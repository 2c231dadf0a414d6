#pragma once
// The product description compiled into the setup program: what it installs and how it talks
// about it. The core reads a few keys into Config; the page gets the whole text.
#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::setup {

// One host application the product can be installed for.
struct AppSpec {
    std::string id; // also the installer's component name
    std::string name;
    std::vector<std::string> keys; // prefixes of its uninstall keys' names, before "_"
    std::string min;               // lowest supported version, dotted numbers
    std::vector<std::string> exes; // main executables, relative to the application folder
};

struct Config {
    std::string name;
    std::string app_id;
    std::optional<std::string> launch;
    std::vector<std::string> hosts; // host executables' file names
    std::vector<AppSpec> apps;
};

// The description's text as the build carried it.
std::string_view carried_description();

// Reads a description; the error is "setup config: {what is wrong}".
Result<Config> parse_setup_config(std::string_view text);

} // namespace zilk::setup
