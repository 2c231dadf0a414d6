#include "agent/update/update_commands.hpp"

#include "agent/update/updater.hpp"

namespace zilk::update {

namespace {

Result<std::shared_ptr<Updater>> updater_of(const shell::AppHandle& app,
                                            const shell::CommandArgs& args) {
    if (auto updater = app.state<Updater>()) {
        return updater;
    }
    return fail(args.state_missing("state", "Updater"));
}

Result<Json> update_status(const shell::AppHandle& app, const shell::CommandArgs& args) {
    auto updater = updater_of(app, args);
    if (!updater) {
        return fail(updater.error());
    }
    return (*updater)->update_status_json();
}

Result<Json> update_check(const shell::AppHandle& app, const shell::CommandArgs& args) {
    auto updater = updater_of(app, args);
    if (!updater) {
        return fail(updater.error());
    }
    (*updater)->start_check_all();
    return nullptr;
}

Result<Json> update_install(const shell::AppHandle& app, const shell::CommandArgs& args) {
    auto product = args.text("product");
    if (!product) {
        return fail(product.error());
    }
    auto updater = updater_of(app, args);
    if (!updater) {
        return fail(updater.error());
    }
    (*updater)->start_update_install(*product);
    return nullptr;
}

// Quick: the setting is saved off the main thread, and the page hears once it is on disk.
void update_set_auto(const shell::AppHandle& app, const shell::CommandArgs& args,
                     shell::CommandAnswer answer) {
    auto on = args.boolean("on");
    if (!on) {
        answer(fail(on.error()));
        return;
    }
    auto updater = updater_of(app, args);
    if (!updater) {
        answer(fail(updater.error()));
        return;
    }
    (*updater)->set_auto_update(*on, shell::answer_once_saved(std::move(answer)));
}

} // namespace

std::vector<shell::Command> update_commands() {
    using shell::CommandMode;
    return {
        {"update_status", CommandMode::main_thread, update_status},
        {"update_check", CommandMode::main_thread, update_check},
        {"update_install", CommandMode::main_thread, update_install},
        {"update_set_auto", CommandMode::quick, shell::DeferredBody(update_set_auto)},
    };
}

} // namespace zilk::update
