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

// The commands that save settings are quick: the change is made on the main thread at once, in
// the order the page asked, and the file is written off it; the page hears once it is on disk.
void settings_set(const shell::AppHandle& app, const shell::CommandArgs& args,
                  shell::CommandAnswer answer) {
    auto section = args.text("section");
    if (!section) {
        answer(fail(section.error()));
        return;
    }
    auto value = args.any("value");
    if (!value) {
        answer(fail(value.error()));
        return;
    }
    auto store = settings_store(app, args);
    if (!store) {
        answer(fail(store.error()));
        return;
    }
    (*store)->save_async(*section, std::move(*value), shell::answer_once_saved(std::move(answer)));
}

// Applies a page's changes to the section as stored now and answers the section as saved.
void settings_change(const shell::AppHandle& app, const shell::CommandArgs& args,
                     shell::CommandAnswer answer) {
    auto section = args.text("section");
    if (!section) {
        answer(fail(section.error()));
        return;
    }
    auto changes = args.array("changes");
    if (!changes) {
        answer(fail(changes.error()));
        return;
    }
    if (auto checked = core::check_settings_changes(*changes); !checked) {
        answer(fail(checked.error()));
        return;
    }
    auto store = settings_store(app, args);
    if (!store) {
        answer(fail(store.error()));
        return;
    }
    auto saved = std::make_shared<Json>();
    (*store)->update_async(
        *section,
        [&](Json& value) {
            core::apply_settings_changes(value, *changes);
            *saved = value;
        },
        [answer = std::move(answer), saved](const Result<void>& written) {
            answer(written ? Result<Json>(std::move(*saved)) : fail(written.error()));
        });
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

void tray_set_shown(const shell::AppHandle& app, const shell::CommandArgs& args,
                    shell::CommandAnswer answer) {
    auto on = args.boolean("on");
    if (!on) {
        answer(fail(on.error()));
        return;
    }
    auto store = settings_store(app, args);
    if (!store) {
        answer(fail(store.error()));
        return;
    }
    (*store)->update_async(
        "general", [&](Json& general) { general["menuBarIcon"] = *on; },
        shell::answer_once_saved(std::move(answer)));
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
        {"settings_set", CommandMode::quick, shell::DeferredBody(settings_set)},
        {"settings_change", CommandMode::quick, shell::DeferredBody(settings_change)},
        {"settings_open", CommandMode::task, settings_open},
        {"open_log_folder", CommandMode::main_thread, open_log_folder},
        {"tray_set_shown", CommandMode::quick, shell::DeferredBody(tray_set_shown)},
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
