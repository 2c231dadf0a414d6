#pragma once
// What the setup program builds at its entry and hands to its window and commands.
#include "base/clock.hpp"
#include "setup/installed.hpp"
#include "setup/installer_claim.hpp"
#include "setup/setup_config.hpp"
#include "setup/setup_temp.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zilk::setup {

struct SetupState {
    Config config;
    std::string description;       // the carried text, for the page
    std::vector<std::string> args; // the command line after the program name
    SetupTemp& temp;
    std::uint32_t process_id;
    Clock& clock;
    RegistryView registry;
    // The window's page, on the main thread: whether it said it has drawn itself
    // (`setup_ready`), and why it never will.
    bool page_ready = false;
    std::optional<std::string> page_failure;
    // The page's installs and the wizard, never both.
    std::shared_ptr<InstallerClaim> installer = std::make_shared<InstallerClaim>();
};

} // namespace zilk::setup
