#include "setup/setup_window.hpp"

#include "setup/setup_commands.hpp"
#include "shell/context_config.hpp"
#include "shell/page_view.hpp"

namespace zilk::setup {

shell::ShellContext setup_context() {
    shell::ShellContext context;
    context.product_name = "ZILK Launcher Setup";
    context.version = "1.4.6";
    context.identifier = "dev.zilk.setup";
    context.content_security_policy =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
    context.pages = carried_pages();
    context.default_window_icon = platform::load_default_window_icon();
    context.package = {
        .name = "ZILK Launcher Setup",
        .version = "1.4.6",
        .authors = "",
        .description = "ZILK Setup: the installer window every ZILK product ships in",
        .package_name = "zilk-setup",
    };
    context.permissions = shell::default_permission_table({std::string(window_label)});
    return context;
}

shell::ShellConfig setup_shell_config() {
    return shell::config_from_context(std::make_shared<const shell::ShellContext>(setup_context()));
}

shell::WindowOptions setup_window_options(const SetupState& state) {
    shell::WindowOptions options;
    options.label = std::string(window_label);
    options.page = "index.html";
    options.title = state.config.name + " Setup";
    options.width = 560;
    options.height = 448;
    options.resizable = false;
    options.visible = false;
    options.decorations = false;
    options.center = true;
    return options;
}

Result<void> create_setup_window(const shell::AppHandle& app, const SetupState& state) {
    if (auto ready = shell::page_view_ready(); !ready) {
        return ready;
    }
    auto window = app.build_window(setup_window_options(state));
    if (!window) {
        return fail(window.error());
    }
    // Older systems refuse square corners; the window keeps theirs.
    (void)window->set_square_corners();
    return {};
}

Result<int> run_setup_ui(std::shared_ptr<SetupState> state) {
    shell::App app(setup_shell_config());
    auto commands = std::make_shared<core::CommandTable>(setup_commands(state));
    app.set_invoke_handler(
        [commands](shell::InvokeRequest& request) { return commands->invoke(request); });
    core::Runtime runtime;
    app.set_executor([&runtime](std::function<void()> work) { runtime.post(std::move(work)); });
    auto code = app.run(
        [state](const shell::AppHandle& handle) { return create_setup_window(handle, *state); },
        // With its one window gone there is nothing left to serve.
        [](std::optional<int>) { return true; });
    runtime.stop();
    return code;
}

} // namespace zilk::setup
