#pragma once
// The set-up hook of the window shell: starts every part of the agent that runs in the
// background, in a fixed order, once, on the main thread, before any window exists.
#include "agent/app/product.hpp"
#include "agent/app/updates.hpp"
#include "agent/core/blocking_calls.hpp"
#include "agent/core/links.hpp"
#include "base/clock.hpp"
#include "platform/runtime.hpp"
#include "shell/app.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zilk::app {

// The services are shared: the shell's state, the products and their callbacks keep them.
struct StartupData {
    std::vector<std::string> product_ids; // products.json order
    std::optional<std::string> launch_link;
    std::vector<std::string> arguments; // the whole command line, the program's path first
    std::shared_ptr<core::Links> links;
    std::shared_ptr<update::Updater> updater;
    AgentOptions options;
    // Where runs wait on a host (menu commands sent with a wait, chords); stopped at the end.
    std::shared_ptr<core::BlockingCalls> blocking;
    std::shared_ptr<core::SettingsStore> settings;
    std::shared_ptr<hostinput::HotkeyService> hotkeys;
    // The agent's clock, which the bridge and the runs set their timers on; stopped at the end
    // before the runtime goes.
    std::shared_ptr<Clock> clock;
    // The agent's file saver; stopped at the end, after the products.
    std::shared_ptr<platform::FileSaver> saver;
};

// `runtime` outlives the shell's event loop; what is started here runs on it. `products` are
// the installed ones, started in their order; they outlive the shell's state.
Result<void> setup_agent(StartupData data, const std::vector<std::unique_ptr<Product>>& products,
                         const shell::AppHandle& app, platform::Runtime& runtime);

} // namespace zilk::app
