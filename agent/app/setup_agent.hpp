#pragma once
// The set-up hook of the window shell: starts every part of the agent that runs in the
// background, in a fixed order, once, on the main thread, before any window exists.
#include "agent/core/links.hpp"
#include "shell/app.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zilk::app {

struct StartupData {
    std::vector<std::string> product_ids; // products.json order
    std::optional<std::string> launch_link;
    std::vector<std::string> arguments; // the whole command line, the program's path first
    std::shared_ptr<core::Links> links;
};

Result<void> setup_agent(StartupData data, const shell::AppHandle& app);

} // namespace zilk::app
