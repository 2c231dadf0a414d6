#include "agent/core/commands.hpp"

#include "agent/core/products.hpp"
#include "agent/core/settings_store.hpp"
#include "agent/core/settings_window.hpp"
#include "agent/core/tray.hpp"
#include "base/files.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace zilk::core {

namespace {

Result<Json> settings_get(const shell::AppHandle&, const CommandArgs& args) {
    auto section = args.text("section");
    if (!section) {
        return fail(section.error());
    }
    return load_settings_section(*section);
}

Result<Json> settings_set(const shell::AppHandle&, const CommandArgs& args) {
    auto section = args.text("section");
    if (!section) {
        return fail(section.error());
    }
    auto value = args.any("value");
    if (!value) {
        return fail(value.error());
    }
    auto saved = save_settings(*section, std::move(*value));
    if (!saved) {
        return fail(saved.error());
    }
    return nullptr;
}

Result<Json> settings_open(const shell::AppHandle& app, const CommandArgs&) {
    open_settings_window(app, std::nullopt);
    return nullptr;
}

Result<Json> open_log_folder(const shell::AppHandle&, const CommandArgs&) {
    // Nothing to tell the page when the folder or the program is missing.
    (void)platform::start_process("explorer", {path_to_utf8(platform::data_folder() / "logs")});
    return nullptr;
}

Result<Json> tray_set_shown(const shell::AppHandle&, const CommandArgs& args) {
    auto on = args.boolean("on");
    if (!on) {
        return fail(on.error());
    }
    Json general = load_settings_section("general");
    general["menuBarIcon"] = *on;
    auto saved = save_settings("general", std::move(general));
    if (!saved) {
        return fail(saved.error());
    }
    return nullptr;
}

void answer(const shell::Reply& reply, Result<Json> result) {
    if (result) {
        reply.resolve(std::move(*result));
    } else {
        reply.reject(std::move(result.error()));
    }
}

} // namespace

Result<Json> app_info(const shell::AppHandle& app) {
    return Json{{"version", app.config().version},
                {"dataDir", path_to_utf8(platform::data_folder())},
                {"products", product_ids()}};
}

namespace {
std::vector<Command>& command_table() {
    static std::vector<Command> commands = {
        {"app_info", CommandMode::main_thread,
         [](const shell::AppHandle& app, const CommandArgs&) { return app_info(app); }},
        {"settings_get", CommandMode::main_thread, settings_get},
        {"settings_set", CommandMode::main_thread, settings_set},
        {"settings_open", CommandMode::task, settings_open},
        {"open_log_folder", CommandMode::main_thread, open_log_folder},
        {"tray_set_shown", CommandMode::main_thread, tray_set_shown},
    };
    return commands;
}
} // namespace

const std::vector<Command>& agent_commands() {
    return command_table();
}

void add_agent_commands(std::vector<Command> commands) {
    auto& table = command_table();
    table.insert(table.end(), std::make_move_iterator(commands.begin()),
                 std::make_move_iterator(commands.end()));
}

bool invoke_handler(shell::InvokeRequest& request) {
    const Command* command = nullptr;
    for (const auto& candidate : agent_commands()) {
        if (candidate.name == request.command) {
            command = &candidate;
            break;
        }
    }
    if (!command) {
        return false;
    }
    if (command->mode == CommandMode::main_thread) {
        CommandArgs args(request.command, request.args);
        answer(request.reply, command->body(request.handle(), args));
        return true;
    }
    auto app = request.handle();
    app.spawn([request = std::move(request), body = command->body]() {
        CommandArgs args(request.command, request.args);
        answer(request.reply, body(request.handle(), args));
    });
    return true;
}

} // namespace zilk::core
