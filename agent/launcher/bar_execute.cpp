#include "agent/launcher/bar_execute.hpp"

#include "agent/bridge/host_windows.hpp"
#include "agent/core/log.hpp"
#include "agent/launcher/presets.hpp"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>

namespace zilk::launcher {

namespace {

RunToasts page_toasts(const shell::AppHandle& app, const Launcher& launcher) {
    RunToasts toasts;
    toasts.show = [app](const Json& payload) {
        // No toast window: the toast is dropped, the run goes on.
        (void)app.emit_to("toast", "toast:show", payload);
    };
    toasts.result = [app, launcher](const RunTarget& target, const Json& item,
                                    const Result<Json>& outcome) {
        show_result_toast(app, launcher, target, item, outcome);
    };
    return toasts;
}

} // namespace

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
    context.lookup_preset = [core = launcher.core](std::string_view key) {
        return core->lookup_preset(key);
    };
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
                    uint64_t seq = launcher.target->next_toast_seq();
                    launcher.target->set_toast_anchor(context.target.window);
                    toasts.show(waiting_toast_payload(seq, context.target.app, item, settings));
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
        // Nothing is counted. The bar's hiding comes with the bar window.
        allow_presets(launcher);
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
                         page_toasts(app, *launcher), std::move(answer));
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
