#include "agent/launcher/launcher_start.hpp"

#include "agent/launcher/background_jobs.hpp"
#include "agent/launcher/bar_window.hpp"
#include "agent/launcher/overlay_window.hpp"
#include "agent/launcher/toast.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/log.hpp"
#include "platform/system_settings.hpp"

namespace zilk::launcher {

std::shared_ptr<Launcher> start_launcher(const shell::AppHandle& app,
                                         std::shared_ptr<plugins::BridgeState> bridge,
                                         std::shared_ptr<core::SettingsStore> settings,
                                         std::shared_ptr<core::BlockingCalls> blocking,
                                         std::function<void()> reset_hook_keys,
                                         std::shared_ptr<platform::FileSaver> saver) {
    LauncherCoreOptions options;
    options.blocking = std::move(blocking);
    // The Launcher is the shell's managed state: a strong handle here would keep the shell alive.
    options.emit = [shell = std::weak_ptr<shell::AppCore>(app.core())](std::string_view event,
                                                                       const Json& payload) {
        if (auto core = shell.lock()) {
            shell::AppHandle(core).emit(std::string(event), payload);
        }
    };
    options.data_folder = [] { return platform::data_folder(); };
    options.log = [](std::string_view text) { platform::write_log_line(text); };
    auto jobs = std::make_shared<BackgroundJobs>();
    options.spawn = [weak = std::weak_ptr<BackgroundJobs>(jobs)](
                        JobKind kind, std::function<void()> work) -> Result<void> {
        auto owner = weak.lock();
        if (!owner) {
            return {}; // the agent is ending
        }
        auto taken = owner->start(kind, std::move(work));
        if (!taken) {
            return fail(taken.error());
        }
        return {};
    };
    options.documents_folder = [] { return platform::documents_folder(); };
    options.roaming_folder = [] { return platform::roaming_folder(); };
    options.request_documents_access = [] { platform::open_documents_privacy_settings(); };
    auto launcher_core = std::make_shared<LauncherCore>(bridge, std::move(options));
    (void)launcher_core->spawn_template_scan({});
    plugins::register_plugin_handler(*bridge, std::string(launcher_product), launcher_core);

    auto usage = std::make_shared<UsageStore>(
        platform::data_folder() / "usage.json",
        [] { return static_cast<std::uint64_t>(platform::precise_unix_time_ms()); },
        std::move(saver));
    auto launcher = std::make_shared<Launcher>(
        Launcher{launcher_core, std::move(usage), std::make_shared<LauncherTarget>(),
                 std::move(settings), std::move(reset_hook_keys)});
    app.manage(launcher);
    // The scans' threads go with the shell's state, which joins them.
    app.manage(std::move(jobs));
    return launcher;
}

Result<void> build_toast_window(const shell::AppHandle& app) {
    auto options =
        overlay_window_options(std::string(toast_window_label), "launcher/toast.html", 560, 80);
    auto window = app.build_window(options);
    if (!window) {
        return fail(window.error());
    }
    (void)window->set_square_corners();
    return {};
}

bool is_launcher_window(std::string_view label) {
    return label == bar_window_label || label == toast_window_label;
}

Result<void> make_launcher_window_again(const shell::AppHandle& app, std::string_view label) {
    if (!is_launcher_window(label)) {
        return fail("no window of the Launcher is labelled \"" + std::string(label) + "\"");
    }
    if (auto old = app.window(std::string(label))) {
        old->close();
    }
    if (label == toast_window_label) {
        return build_toast_window(app);
    }
    auto launcher = app.state<Launcher>();
    if (!launcher) {
        return fail("the Launcher is not running");
    }
    return build_bar_window(app, launcher);
}

} // namespace zilk::launcher
