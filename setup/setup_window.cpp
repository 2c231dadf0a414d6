#include "setup/setup_window.hpp"

#include "base/files.hpp"
#include "base/version.hpp"
#include "setup/setup_commands.hpp"
#include "shell/context_config.hpp"
#include "shell/page_view.hpp"

namespace zilk::setup {

shell::ShellContext setup_context() {
    shell::ShellContext context;
    context.product_name = "ZILK Launcher Setup";
    context.version = product_version;
    context.identifier = "dev.zilk.setup";
    context.content_security_policy =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
    context.pages = carried_pages();
    context.default_window_icon = platform::load_default_window_icon();
    context.package = {
        .name = "ZILK Launcher Setup",
        .version = std::string(product_version),
        .authors = "",
        .description = "ZILK Setup: the installer window every ZILK product ships in",
        .package_name = "zilk-setup",
    };
    context.permissions = shell::default_permission_table({std::string(window_label)});
    // The page's title strip moves the window.
    context.permissions[std::string(shell::start_dragging_command)] = {
        shell::PermissionGrant{shell::PageOrigin::own, {std::string(window_label)}}};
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
    options.background = shell::Colour{28, 28, 28};
    options.storage_folder = path_to_utf8(state.temp.folder() / "webview");
    // The page's title bar: 40 pixels and the page's 1-pixel border, less its close button.
    options.title_strip = shell::TitleStrip{41, 47};
    return options;
}

void give_up_on_page(const shell::AppHandle& app, SetupState& state, std::string reason) {
    if (state.page_failure) {
        return;
    }
    state.page_failure = std::move(reason);
    // A setup_install that comes after this starts nothing; one that came before keeps the
    // installer, and the wizard stays away.
    (void)state.installer->claim_for_wizard();
    // Closing the one window ends the loop; the entry then runs the installer's own wizard.
    if (auto window = app.window(std::string(window_label))) {
        window->close();
    }
    app.request_exit(0);
}

Result<void> create_setup_window(const shell::AppHandle& app,
                                 const std::shared_ptr<SetupState>& state) {
    if (auto ready = shell::page_view_ready(); !ready) {
        return ready;
    }
    auto window = app.build_window(setup_window_options(*state));
    if (!window) {
        return fail(window.error());
    }
    // Older systems refuse square corners; the window keeps theirs.
    (void)window->set_square_corners();
    // The window stays hidden until its page has drawn itself: a page that never gets there
    // must not leave the program running out of sight.
    std::weak_ptr<shell::AppCore> weak_app = app.core();
    std::weak_ptr<SetupState> weak_state = state;
    state->clock.call_after(page_ready_limit, [weak_app, weak_state] {
        auto core = weak_app.lock();
        if (!core) {
            return;
        }
        shell::AppHandle handle(core);
        handle.run_on_main([handle, weak_state] {
            auto state = weak_state.lock();
            if (state && !state->page_ready) {
                give_up_on_page(handle, *state,
                                "the page did not show the window within " +
                                    std::to_string(page_ready_limit.count()) + " s");
            }
        });
    });
    return {};
}

Result<WindowRun> run_setup_ui(std::shared_ptr<SetupState> state) {
    shell::App app(setup_shell_config());
    app.set_invoke_handler([commands = setup_commands(state)](shell::InvokeRequest& request) {
        return commands.invoke(request);
    });
    app.set_page_failure_handler([state](const shell::AppHandle& handle, const std::string& label,
                                         const std::string& error) {
        if (label == window_label) {
            give_up_on_page(handle, *state, error);
        }
    });
    platform::Runtime runtime;
    app.set_executor([&runtime](std::function<void()> work) { runtime.post(std::move(work)); });
    auto code = app.run(
        [state](const shell::AppHandle& handle) { return create_setup_window(handle, state); },
        // With its one window gone there is nothing left to serve.
        [](std::optional<int>) { return true; });
    // An install the page started runs to its end here.
    runtime.stop();
    if (!code) {
        return fail(code.error());
    }
    return WindowRun{state->page_failure, state->installer->page_install()};
}

} // namespace zilk::setup
