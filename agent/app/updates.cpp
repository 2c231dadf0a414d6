#include "agent/app/updates.hpp"

#include "agent/core/products.hpp"
#include "agent/core/settings_store.hpp"
#include "platform/log.hpp"
#include "platform/processes.hpp"

#include <algorithm>

namespace zilk::app {

namespace {
constexpr std::chrono::seconds first_check{45};
constexpr std::chrono::seconds check_interval{3600};

std::shared_ptr<Clock> clock_of(const AgentOptions& options) {
    return options.clock ? options.clock : std::make_shared<SteadyClock>();
}
} // namespace

std::shared_ptr<update::Updater> make_agent_updater(const AgentOptions& options,
                                                    std::shared_ptr<core::SettingsStore> settings,
                                                    std::shared_ptr<platform::FileSaver> saver) {
    update::UpdaterSetup setup;
    setup.product_ids = [] { return core::product_ids(); };
    setup.installed_version = [](std::string_view id) { return core::installed_version(id); };
    setup.load_settings_section = [settings](std::string_view section) {
        return settings ? settings->load_section(section) : Json::object();
    };
    setup.update_settings = [settings](std::string_view section,
                                       const std::function<void(Json&)>& change,
                                       std::function<void(const Result<void>&)> done) {
        if (!settings) {
            done(fail("The settings couldn't be saved."));
            return;
        }
        settings->update_async(section, change, std::move(done));
    };
    setup.saver = std::move(saver);
    setup.clock = clock_of(options);
    if (options.adjust_updater) {
        options.adjust_updater(setup);
    }
    return std::make_shared<update::Updater>(std::move(setup));
}

std::function<void(int)> agent_ender(const shell::AppHandle& app) {
    return [core = std::weak_ptr<shell::AppCore>(app.core())](int code) {
        // A shell that has stopped (or is gone) means the agent's end is under way: it ends the
        // process once what is in line is written, and ending it here would drop that.
        if (auto alive = core.lock()) {
            (void)shell::AppHandle(alive).request_exit(code);
        }
    };
}

void start_updater(const shell::AppHandle& app, update::Updater& updater,
                   std::function<void(const Json& status)> tray_listener) {
    std::weak_ptr<shell::AppCore> core = app.core();
    updater.store_app_handle(update::AppLink{
        app.config().version,
        [core](const Json& status) {
            if (auto alive = core.lock()) {
                shell::AppHandle(alive).emit("update:state", status);
            }
        },
        agent_ender(app),
    });
    updater.announce_updated_products();
    updater.start_periodic_checks(first_check, check_interval);
    updater.add_update_listener([&updater, tray_listener = std::move(tray_listener)] {
        tray_listener(updater.update_status_json());
    });
}

Result<void> start_host_monitor(const shell::AppHandle& app,
                                const std::shared_ptr<update::Updater>& updater,
                                const std::vector<std::string>& arguments,
                                const AgentOptions& options) {
    if (std::find(arguments.begin(), arguments.end(), "--stay") != arguments.end()) {
        platform::write_log_line("hosts: --stay, not watching for host apps");
        return {};
    }
    update::HostMonitorSetup setup;
    setup.updater = updater;
    setup.clock = clock_of(options);
    setup.process_names =
        options.process_names ? options.process_names : platform::running_process_names;
    setup.end_agent = agent_ender(app);
    auto monitor = std::make_shared<update::HostMonitor>(std::move(setup));
    if (auto started = monitor->started(); !started) {
        return started;
    }
    app.manage(monitor);
    return {};
}

std::optional<std::string> take_update_notice(bool plugin_connected, bool launcher_installed,
                                              update::Updater& updater,
                                              const Json& launcher_section) {
    if (!plugin_connected || !launcher_installed) {
        return std::nullopt;
    }
    auto notice = updater.take_pending_update_notice();
    if (!notice) {
        return std::nullopt;
    }
    auto toast = launcher_section.find("toast");
    if (toast != launcher_section.end() && toast->is_object()) {
        auto enabled = toast->find("enabled");
        if (enabled != toast->end() && enabled->is_boolean() && !enabled->get<bool>()) {
            return std::nullopt;
        }
    }
    return notice;
}

} // namespace zilk::app
