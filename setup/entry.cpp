#include "setup/entry.hpp"

#include "base/clock.hpp"
#include "platform/command_line.hpp"
#include "platform/desktop.hpp"
#include "platform/log.hpp"
#include "platform/message_box.hpp"
#include "platform/registry.hpp"
#include "platform/temp_folder.hpp"
#include "setup/carried.hpp"
#include "setup/passthrough.hpp"

namespace zilk::setup {

int window_or_wizard(const WindowPath& path) {
    auto ran = path.run_window();
    if (ran && !ran->page_failure) {
        path.remove_temp_folder();
        return 0;
    }
    const std::string& failure = ran ? *ran->page_failure : ran.error();
    std::string reason = "error while starting ZILK Setup: " + failure;
    std::string logged = "error while starting ZILK Setup: " + platform::log_text(failure);
    if (ran && ran->page_install) {
        // The page's install has ended: a wizard now would install a second time.
        path.log(logged + "; its page had started the installer, so the installer's own wizard "
                          "does not run");
        path.remove_temp_folder();
        return *ran->page_install ? 0 : 1;
    }
    path.log(logged + "; the installer runs with its own wizard instead");
    auto code = path.run_installer();
    if (code) {
        return static_cast<int>(*code);
    }
    path.log(logged + "; the installer cannot run either: " + platform::log_text(code.error()));
    path.tell_user(reason + "\n\nThe installer it carries cannot run either: " + code.error());
    return 1;
}

int setup_main() {
    auto all = platform::command_line_arguments();
    std::vector<std::string> args(all.begin() + std::min<size_t>(1, all.size()), all.end());
    SteadyClock clock;
    std::uint32_t process_id = platform::current_process_id();
    SetupTemp temp(temp_folder_path(platform::temp_folder(), process_id), carried_installer(),
                   clock);
    temp.clear_stale();

    if (asks_for_silent_install(args)) {
        return static_cast<int>(run_installer_passthrough(temp, args));
    }
    RegistryView registry = system_registry();
    if (!web_view_runtime_installed(registry.read)) {
        return static_cast<int>(run_installer_passthrough(temp, args));
    }

    WindowPath path;
    path.run_window = [&]() -> Result<WindowRun> {
        auto config = parse_setup_config(carried_description());
        if (!config) {
            return fail(config.error());
        }
        auto state = std::make_shared<SetupState>(
            SetupState{std::move(*config), std::string(carried_description()), args, temp,
                       process_id, clock, registry, false, std::nullopt});
        return run_setup_ui(state);
    };
    path.run_installer = [&] { return run_carried_installer(temp, args); };
    path.remove_temp_folder = [&] { temp.remove(); };
    path.log = [](const std::string& line) { platform::write_log_line(line); };
    path.tell_user = [](const std::string& text) {
        platform::show_error_message("ZILK Setup", text);
    };
    return window_or_wizard(path);
}

} // namespace zilk::setup
