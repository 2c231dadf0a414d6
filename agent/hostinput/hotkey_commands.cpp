#include "agent/hostinput/hotkey_commands.hpp"

#include "agent/hostinput/hotkeys.hpp"

namespace zilk::hostinput {

namespace {

Result<std::shared_ptr<HotkeyService>> hotkeys_of(const shell::AppHandle& app) {
    auto hotkeys = app.state<HotkeyService>();
    if (!hotkeys) {
        return fail("the hotkeys are not running");
    }
    return hotkeys;
}

} // namespace

std::vector<shell::Command> hotkey_commands() {
    return {
        {"hotkeys_bound", shell::CommandMode::main_thread,
         [](const shell::AppHandle& app, const shell::CommandArgs&) -> Result<Json> {
             auto hotkeys = hotkeys_of(app);
             if (!hotkeys) {
                 return fail(hotkeys.error());
             }
             return (*hotkeys)->bound();
         }},
        {"hotkeys_pause", shell::CommandMode::main_thread,
         [](const shell::AppHandle& app, const shell::CommandArgs& args) -> Result<Json> {
             auto paused = args.boolean("paused");
             if (!paused) {
                 return fail(paused.error());
             }
             auto hotkeys = hotkeys_of(app);
             if (!hotkeys) {
                 return fail(hotkeys.error());
             }
             (*hotkeys)->set_paused(*paused);
             return nullptr;
         }},
    };
}

} // namespace zilk::hostinput
