#pragma once
// A product the agent runs: what start-up needs of it, the same for each. A product is
// installed when products.json names its id; one that is not installed is never made, so it
// registers no page command, no handler and no hotkey.
#include "agent/core/blocking_calls.hpp"
#include "agent/core/settings_store.hpp"
#include "agent/hostinput/hotkeys.hpp"
#include "agent/plugins/bridge_state.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/file_saver.hpp"
#include "platform/runtime.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::app {

// What start-up hands a product. Everything here outlives the product's run.
struct ProductContext {
    shell::AppHandle app;
    platform::Runtime& runtime;
    std::shared_ptr<plugins::BridgeState> bridge;
    std::shared_ptr<core::SettingsStore> settings;
    std::shared_ptr<hostinput::HotkeyService> hotkeys;
    // Where runs wait on a host.
    std::shared_ptr<core::BlockingCalls> blocking;
    // Sets the product's line in the notification area's menu, or takes it away (nullopt).
    std::function<void(std::optional<std::string>)> status_line;
    // The agent's file saver, which writes the product's data files off the threads that serve
    // the user; it stops after the product.
    std::shared_ptr<platform::FileSaver> saver;
};

class Product {
public:
    virtual ~Product() = default;

    // Its id in products.json.
    virtual std::string_view id() const = 0;
    // The page commands it offers the agent's pages; taken before the shell runs.
    virtual std::vector<shell::Command> page_commands() const = 0;
    // On the main thread, before the bridge serves: a plug-in that connects finds the
    // product's handler. A failure ends the agent's start.
    virtual Result<void> start(const ProductContext& context) = 0;
    // Once the shell's loop and the runtime have stopped: ends what `start` began and the shell
    // does not hold.
    virtual void stop() {}
    // The settings section its hotkeys are read from, and their binding: once it has started,
    // then at every save of the section.
    virtual std::string_view hotkey_section() const = 0;
    virtual void bind_hotkeys(const Json& section) = 0;
    // The notice of products updated since the last run, from the runtime's timer: shown by the
    // product that has a place for it (the Launcher's toast), left alone by the others.
    virtual void show_update_notice(const std::string& /*text*/) {}
};

// The products products.json names, in the order they start (the Launcher before the
// Watcher, whatever the file's order); ids the agent does not know are left out.
std::vector<std::unique_ptr<Product>> installed_products(const std::vector<std::string>& ids);

// Each product, in a file of its own.
std::unique_ptr<Product> make_launcher_product();
std::unique_ptr<Product> make_watcher_product();

} // namespace zilk::app
