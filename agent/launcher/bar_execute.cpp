#include "agent/launcher/bar_execute.hpp"

#include "agent/bridge/host_windows.hpp"
#include "agent/core/log.hpp"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>

namespace zilk::launcher {

namespace {

double clamped_number(const Json& toast, std::string_view key, double fallback, double low,
                      double high) {
    auto found = toast.find(key);
    if (found == toast.end() || !found->is_number()) {
        return fallback;
    }
    return std::clamp(found->get<double>(), low, high);
}

Json number_json(double value) {
    if (value == static_cast<double>(static_cast<int64_t>(value))) {
        return static_cast<int64_t>(value);
    }
    return value;
}

RunToasts page_toasts(const shell::AppHandle& app) {
    RunToasts toasts;
    toasts.show = [app](const Json& payload) {
        // No toast window: the toast is dropped, the run goes on.
        (void)app.emit_to("toast", "toast:show", payload);
    };
    toasts.result = [](const RunTarget&, const Json&, const Result<Json>&) {};
    return toasts;
}

} // namespace

ToastSettings read_toast_settings(const Json& launcher_section) {
    ToastSettings settings;
    auto toast =
        launcher_section.is_object() ? launcher_section.find("toast") : launcher_section.end();
    if (!launcher_section.is_object() || toast == launcher_section.end() || !toast->is_object()) {
        return settings;
    }
    auto enabled = toast->find("enabled");
    settings.enabled = !(enabled != toast->end() && enabled->is_boolean() && !enabled->get<bool>());
    settings.opacity = clamped_number(*toast, "opacity", 85, 40, 100);
    settings.size = clamped_number(*toast, "size", 100, 75, 150);
    return settings;
}

RunContext run_context(const Launcher& launcher) {
    RunContext context;
    context.core = launcher.core;
    context.target.app = launcher.target->target_app();
    context.target.window = launcher.target->target_window();
    if (!context.target.window) {
        if (auto window = bridge::find_host_window(context.target.app)) {
            context.target.window = *window;
        }
    }
    // The presets index is read here once it exists.
    context.lookup_preset = [](std::string_view) -> std::optional<Json> { return std::nullopt; };
    context.launcher_section = [settings = launcher.settings] {
        return settings->load_section("launcher");
    };
    return context;
}

void run_bar_execute_task(const Launcher& launcher, Json item, Json mods, RunToasts toasts) {
    RunContext context = run_context(launcher);
    // 0 running, 1 finished, 2 the waiting toast's time came first.
    auto state = std::make_shared<std::atomic<int>>(0);
    auto& runtime = launcher.core->bridge()->runtime();
    launcher.core->bridge()->clock().call_after(
        waiting_toast_delay, [&runtime, launcher, context, item, toasts, state] {
            int running = 0;
            if (!state->compare_exchange_strong(running, 2)) {
                return;
            }
            runtime.post([launcher, context, item, toasts] {
                auto settings = read_toast_settings(launcher.settings->load_section("launcher"));
                std::string host(bridge::host_app_name(context.target.app));
                if (settings.enabled) {
                    Json payload = {
                        {"seq", launcher.target->next_toast_seq()},
                        {"text", fmt::format("Waiting for {}\xE2\x80\xA6 {} will go through when "
                                             "it\xE2\x80\x99s free",
                                             host, json_string_or(item, "name", ""))},
                        {"opacity", number_json(settings.opacity)},
                        {"size", number_json(settings.size)},
                        {"duration", 180}};
                    launcher.target->set_toast_anchor(context.target.window);
                    toasts.show(payload);
                }
                core::write_log_line(
                    fmt::format("waiting for {}: {}", host,
                                bridge::describe_host_window_state(context.target.window)));
            });
        });
    run_bar_item(context, item, std::move(mods),
                 [context, item, toasts, state](Result<Json> outcome) {
                     state->exchange(1);
                     toasts.result(context.target, item, outcome);
                 });
}

void bar_execute(const Launcher& launcher, Json item, Json mods, bool keep_open, RunToasts toasts,
                 core::CommandAnswer answer) {
    std::string kind = json_string_or(item, "kind", "");
    if (kind == "allowPresets") {
        // Turning presets on comes with the presets index; nothing is counted.
        answer(Json(nullptr));
        return;
    }
    if (auto id = item.find("id"); id != item.end() && id->is_string()) {
        launcher.usage->record_usage(id->get<std::string>());
    }
    if (!keep_open || kind == "menu" || kind == "userCommand") {
        run_bar_execute_task(launcher, std::move(item), std::move(mods), std::move(toasts));
        answer(Json(nullptr));
        return;
    }
    run_bar_item(run_context(launcher), std::move(item), std::move(mods), std::move(answer));
}

std::vector<core::Command> run_commands() {
    auto missing = [](const core::CommandArgs& args) {
        return fail(args.state_missing("launcher", "zilk::launcher::Launcher"));
    };
    return {
        {"bar_execute",
         core::DeferredBody([missing](const shell::AppHandle& app, const core::CommandArgs& args,
                                      core::CommandAnswer answer) {
             auto item = args.object("item");
             if (!item) {
                 answer(fail(item.error()));
                 return;
             }
             auto mods = args.object("mods");
             if (!mods) {
                 answer(fail(mods.error()));
                 return;
             }
             auto keep_open = args.boolean("keepOpen");
             if (!keep_open) {
                 answer(fail(keep_open.error()));
                 return;
             }
             auto launcher = app.state<Launcher>();
             if (!launcher) {
                 answer(missing(args));
                 return;
             }
             bar_execute(*launcher, std::move(*item), std::move(*mods), *keep_open,
                         page_toasts(app), std::move(answer));
         })},
        {"bar_reset_targets",
         core::DeferredBody([missing](const shell::AppHandle& app, const core::CommandArgs& args,
                                      core::CommandAnswer answer) {
             auto launcher = app.state<Launcher>();
             if (!launcher) {
                 answer(missing(args));
                 return;
             }
             bar_reset_targets(launcher->core, launcher->target->target_app(), std::move(answer));
         })},
    };
}

} // namespace zilk::launcher
