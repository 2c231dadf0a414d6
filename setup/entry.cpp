#include "setup/entry.hpp"

#include "base/clock.hpp"
#include "platform/command_line.hpp"
#include "platform/desktop.hpp"
#include "platform/registry.hpp"
#include "platform/temp_folder.hpp"
#include "setup/carried.hpp"
#include "setup/passthrough.hpp"
#include "setup/setup_window.hpp"

#include <cstdio>

namespace zilk::setup {

namespace {
// A fault of the build or a window that cannot start: none of the codes that callers of the
// installer read a meaning into.
constexpr int fatal_exit_code = 70;

void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
}
} // namespace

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

    auto config = parse_setup_config(carried_description());
    if (!config) {
        stop(config.error());
        return fatal_exit_code;
    }
    auto state = std::make_shared<SetupState>(SetupState{std::move(*config),
                                                         std::string(carried_description()), args,
                                                         temp, process_id, clock, registry});
    auto ran = run_setup_ui(state);
    state.reset();
    temp.remove();
    if (!ran) {
        stop("error while starting ZILK Setup: " + ran.error());
        return fatal_exit_code;
    }
    return 0;
}

} // namespace zilk::setup
