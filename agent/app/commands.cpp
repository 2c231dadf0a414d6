#include "agent/app/commands.hpp"

#include "agent/app/settings_window.hpp"
#include "agent/app/tray.hpp"
#include "agent/core/products.hpp"
#include "agent/core/settings_change.hpp"
#include "agent/core/settings_store.hpp"
#include "agent/hostinput/hotkey_commands.hpp"
#include "agent/hostinput/hotkeys.hpp"
#include "agent/update/update_commands.hpp"
#include "base/files.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace zilk::app {

namespace {

// The agent's settings store, which start-up registers with the shell.
Result<std::shared_ptr<core::SettingsStore>> settings_store(const shell::AppHandle& app,
                                                            const shell::CommandArgs& args) {
    if (auto store = app.state<core::SettingsStore>()) {
        return store;
    }
    return fail(args.state_missing("state", "SettingsStore"));
}

Result<Json> settings_get(const shell::AppHandle& app, const shell::CommandArgs& args) {
    auto section = args.text("section");
    if (!section) {
        return fail(section.error());
    }
    auto store = settings_store(app, args);
    if (!store) {
        return fail(store.error());
    }
    return (*store)->load_section(*section);
}

Result<Json> settings_set(const shell::AppHandle& app, const shell::CommandArgs& args) {
    auto section = args.text("section");
    if (!section) {
        return fail(section.error());
    }
    auto value = args.any("value");
    if (!value) {
        return fail(value.error());
    }
    auto store = settings_store(app, args);
    if (!store) {
        return fail(store.error());
    }
    auto saved = (*store)->save(*section, std::move(*value));
    if (!saved) {
        return fail(saved.error());
    }
    return nullptr;
}

// Applies a page's changes to the section as stored now and answers the section as saved.
Result<Json> settings_change(const shell::AppHandle& app, const shell::CommandArgs& args) {
    auto section = args.text("section");
    if (!section) {
        return fail(section.error());
    }
    auto changes = args.array("changes");
    if (!changes) {
        return fail(changes.error());
    }
    if (auto checked = core::check_settings_changes(*changes); !checked) {
        return fail(checked.error());
    }
    auto store = settings_store(app, args);
    if (!store) {
        return fail(store.error());
    }
    Json saved;
    auto written = (*store)->update(*section, [&](Json& value) {
        core::apply_settings_changes(value, *changes);
        saved = value;
    });
    if (!written) {
        return fail(written.error());
    }
    return saved;
}

Result<Json> settings_open(const shell::AppHandle& app, const shell::CommandArgs&) {
    open_settings_window(app, app.state<hostinput::HotkeyService>(), std::nullopt);
    return nullptr;
}

Result<Json> open_log_folder(const shell::AppHandle&, const shell::CommandArgs&) {
    // Nothing to tell the page when the folder or the program is missing.
    (void)platform::start_process("explorer", {path_to_utf8(platform::data_folder() / "logs")});
    return nullptr;
}

Result<Json> tray_set_shown(const shell::AppHandle& app, const shell::CommandArgs& args) {
    auto on = args.boolean("on");
    if (!on) {
        return fail(on.error());
    }
    auto store = settings_store(app, args);
    if (!store) {
        return fail(store.error());
    }
    auto saved = (*store)->update("general", [&](Json& general) { general["menuBarIcon"] = *on; });
    if (!saved) {
        return fail(saved.error());
    }
    return nullptr;
}

} // namespace

Result<Json> app_info(const shell::AppHandle& app) {
    return Json{{"version", app.config().version},
                {"dataDir", path_to_utf8(platform::data_folder())},
                {"products", core::product_ids()}};
}

std::vector<shell::Command> agent_commands() {
    using shell::CommandMode;
    return {
        {"app_info", CommandMode::main_thread,
         [](const shell::AppHandle& app, const shell::CommandArgs&) { return app_info(app); }},
        {"settings_get", CommandMode::main_thread, settings_get},
        {"settings_set", CommandMode::main_thread, settings_set},
        {"settings_change", CommandMode::main_thread, settings_change},
        {"settings_open", CommandMode::task, settings_open},
        {"open_log_folder", CommandMode::main_thread, open_log_folder},
        {"tray_set_shown", CommandMode::main_thread, tray_set_shown},
    };
}

std::shared_ptr<shell::CommandTable>
agent_command_table(const std::vector<std::unique_ptr<Product>>& products) {
    auto commands = std::make_shared<shell::CommandTable>(agent_commands());
    commands->add(hostinput::hotkey_commands());
    for (const auto& product : products) {
        commands->add(product->page_commands());
    }
    commands->add(update::update_commands());
    return commands;
}

} // namespace zilk::app
