#include "setup/setup_commands.hpp"

#include "base/files.hpp"
#include "platform/child_process.hpp"
#include "platform/folder_picker.hpp"
#include "platform/process.hpp"
#include "platform/processes.hpp"
#include "setup/folder_rules.hpp"
#include "setup/install_run.hpp"

#include <algorithm>
#include <cmath>

namespace zilk::setup {

namespace {

using shell::AppHandle;
using shell::CommandArgs;
using shell::CommandMode;

constexpr double window_width = 560;

Result<Json> setup_launch(const SetupState& state) {
    const auto& launch = state.config.launch;
    if (!launch || launch->empty() || launch->find_first_of("\\/:") != std::string::npos) {
        return fail("Nothing to open.");
    }
    auto location = read_uninstall_value(state.registry, state.config, "InstallLocation");
    if (!location) {
        return fail("Couldn't find where it was installed.");
    }
    auto program = launch_program(*location, *launch, native_path_style());
    if (auto started =
            platform::start_in_folder(path_from_utf8(program.path), path_from_utf8(program.folder));
        !started) {
        return fail("Couldn't open " + program.path + ": " + started.error());
    }
    return Json(nullptr);
}

Result<std::optional<std::vector<std::string>>> component_list(const CommandArgs& args) {
    auto value = args.any("components");
    if (!value || value->is_null()) {
        return std::optional<std::vector<std::string>>();
    }
    if (!value->is_array() ||
        !std::all_of(value->begin(), value->end(), [](const Json& v) { return v.is_string(); })) {
        return fail("invalid args `components` for command `setup_install`: invalid type: " +
                    std::string(value->type_name()) + ", expected a sequence of strings");
    }
    return std::optional<std::vector<std::string>>(value->get<std::vector<std::string>>());
}

Result<std::optional<std::string>> custom_dir_arg(const CommandArgs& args) {
    auto value = args.any("customDir");
    if (!value || value->is_null()) {
        return std::optional<std::string>();
    }
    if (!value->is_string()) {
        return fail("invalid args `customDir` for command `setup_install`: invalid type: " +
                    std::string(value->type_name()) + ", expected a string");
    }
    return std::optional<std::string>(value->get<std::string>());
}

} // namespace

LaunchProgram launch_program(std::string_view location, std::string_view launch, PathStyle style) {
    const char separator = style == PathStyle::windows ? '\\' : '/';
    std::string folder(location);
    while (!folder.empty() && folder.back() == separator) {
        folder.pop_back();
    }
    std::string path = folder + separator + std::string(launch);
    // "D:" alone names the current folder of drive D:, not its root.
    if (style == PathStyle::windows && folder.size() == 2 && folder[1] == ':') {
        folder += separator;
    }
    return LaunchProgram{std::move(path), std::move(folder)};
}

bool is_site_address(std::string_view url) {
    if (!url.starts_with(site_address)) {
        return false;
    }
    std::string_view rest = url.substr(site_address.size());
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

double clamp_setup_height(double height) {
    return std::min(std::max(380.0, height), 720.0);
}

shell::CommandTable setup_commands(std::shared_ptr<SetupState> state) {
    std::vector<shell::Command> commands;
    commands.emplace_back("setup_info", CommandMode::main_thread,
                          [state](const AppHandle&, const CommandArgs&) -> Result<Json> {
                              return setup_info(state->registry, state->config, state->description,
                                                state->args);
                          });
    commands.emplace_back("setup_open", CommandMode::main_thread,
                          [](const AppHandle&, const CommandArgs& args) -> Result<Json> {
                              auto url = args.text("url");
                              if (!url) {
                                  return fail(url.error());
                              }
                              if (is_site_address(*url)) {
                                  (void)platform::start_process(
                                      path_to_utf8(platform::windows_program("explorer.exe")),
                                      {*url});
                              }
                              return Json(nullptr);
                          });
    commands.emplace_back("setup_ready", CommandMode::main_thread,
                          [state](const AppHandle& app, const CommandArgs&) -> Result<Json> {
                              state->page_ready = true;
                              if (auto window = app.window("setup")) {
                                  window->show();
                                  window->set_focus();
                              }
                              return Json(nullptr);
                          });
    commands.emplace_back("setup_close", CommandMode::main_thread,
                          [](const AppHandle& app, const CommandArgs&) -> Result<Json> {
                              app.request_exit(0);
                              return Json(nullptr);
                          });
    commands.emplace_back(
        "setup_resize", CommandMode::main_thread,
        [](const AppHandle& app, const CommandArgs& args) -> Result<Json> {
            auto height = args.number("height");
            if (!height) {
                return fail(height.error());
            }
            if (auto window = app.window("setup")) {
                auto position = window->outer_position();
                auto scale = window->scale_factor();
                if (position && scale) {
                    shell::Size size{
                        static_cast<int>(std::lround(window_width * *scale)),
                        static_cast<int>(std::lround(clamp_setup_height(*height) * *scale))};
                    (void)window->set_outer_bounds(*position, size);
                }
            }
            return Json(nullptr);
        });
    commands.emplace_back("setup_launch", CommandMode::main_thread,
                          [state](const AppHandle&, const CommandArgs&) -> Result<Json> {
                              return setup_launch(*state);
                          });
    commands.emplace_back("setup_show_log", CommandMode::main_thread,
                          [state](const AppHandle&, const CommandArgs&) -> Result<Json> {
                              auto log = state->temp.folder() / "setup.log";
                              (void)platform::start_process(
                                  path_to_utf8(platform::windows_program("notepad.exe")),
                                  {path_to_utf8(log)});
                              return Json(nullptr);
                          });
    commands.emplace_back("setup_check_folder", CommandMode::main_thread,
                          [state](const AppHandle&, const CommandArgs& args) -> Result<Json> {
                              auto path = args.text("path");
                              if (!path) {
                                  return fail(path.error());
                              }
                              return check_folder(*path, state->config, native_path_style(),
                                                  system_folder_probe());
                          });
    commands.emplace_back("setup_pick_folder", CommandMode::task,
                          [](const AppHandle& app, const CommandArgs&) -> Result<Json> {
                              auto window = app.window("setup");
                              if (!window) {
                                  return Json(nullptr);
                              }
                              auto owner = window->native_handle();
                              auto picked =
                                  platform::pick_folder(owner ? owner->value : nullptr,
                                                        "Where is Premiere Pro or After Effects?");
                              return picked ? Json(path_to_utf8(*picked)) : Json(nullptr);
                          });
    commands.emplace_back(
        "setup_install", CommandMode::task,
        [state](const AppHandle& app, const CommandArgs& args) -> Result<Json> {
            auto components = component_list(args);
            if (!components) {
                return fail(components.error());
            }
            auto custom_dir = custom_dir_arg(args);
            if (!custom_dir) {
                return fail(custom_dir.error());
            }
            if (!state->installer->claim_for_page()) {
                return fail("The installer runs with its own wizard instead.");
            }
            InstallContext context{
                state->config,
                state->temp,
                state->process_id,
                state->clock,
                [app](const std::string& step) { (void)app.emit_to("setup", "setup:step", step); },
                [state] {
                    return hosts_running(state->config, platform::running_process_names());
                }};
            auto installed = run_install(context, *components, *custom_dir);
            state->installer->page_install_ended(installed.has_value());
            return installed;
        });
    return shell::CommandTable(std::move(commands));
}

} // namespace zilk::setup
