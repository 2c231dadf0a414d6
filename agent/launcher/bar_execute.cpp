#include "agent/launcher/bar_execute.hpp"

#include "agent/hostinput/host_windows.hpp"
#include "agent/launcher/bar_window.hpp"
#include "agent/launcher/presets.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <mutex>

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
        if (auto window = hostinput::find_host_window(context.target.app)) {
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
    // What the waiting toast and the end of the run share, made once instead of copied into
    // each of them.
    struct Run {
        Launcher launcher;
        RunContext context;
        Json item;
        RunToasts toasts;
        // Whether the run has ended. The waiting toast is decided and sent under this lock, and
        // the end is noted under it before the result toast takes its number: a waiting toast
        // either goes out before the result toast, with an older number, or not at all.
        std::mutex lock;
        bool ended = false;
    };
    auto run =
        std::make_shared<Run>(launcher, run_context(launcher), std::move(item), std::move(toasts));
    // The run first: its frame goes out before the waiting toast's timer wakes the clock's
    // thread. A run that ends before the timer is set leaves the toast out all the same.
    run_bar_item(run->context, run->item, std::move(mods), [run](Result<Json> outcome) {
        {
            std::lock_guard guard(run->lock);
            run->ended = true;
        }
        run->toasts.result(run->context.target, run->item, outcome);
    });
    auto& runtime = launcher.core->bridge()->runtime();
    launcher.core->bridge()->clock().call_after(waiting_toast_delay, [&runtime, run] {
        {
            std::lock_guard guard(run->lock);
            if (run->ended) {
                return;
            }
        }
        runtime.post([run] {
            const auto& target = run->context.target;
            {
                std::lock_guard guard(run->lock);
                auto settings =
                    read_toast_settings(run->launcher.settings->load_section("launcher"));
                if (settings.enabled && !run->ended) {
                    uint64_t seq = run->launcher.target->next_toast_seq();
                    run->launcher.target->set_toast_anchor(target.window);
                    run->toasts.show(waiting_toast_payload(seq, target.app, run->item, settings));
                }
            }
            platform::write_log_line(
                fmt::format("waiting for {}: {}", core::host_app_name(target.app),
                            hostinput::describe_host_window_state(target.window)));
        });
    });
}

bool runs_on_plugin(std::string_view kind) {
    return kind != "menu" && kind != "keys" && kind != "wait" && kind != "userCommand" &&
           kind != "allowPresets";
}

void bar_execute(const Launcher& launcher, Json item, Json mods, bool keep_open, RunToasts toasts,
                 shell::CommandAnswer answer, const std::function<void()>& hide_bar,
                 const std::function<void(std::function<void()>)>& write_usage) {
    std::string kind = json_string_or(item, "kind", "");
    if (kind == "allowPresets") {
        // Nothing is counted; the answer comes once the setting is saved.
        hide_bar();
        allow_presets(launcher, [answer = std::move(answer)] { answer(Json(nullptr)); });
        return;
    }
    // The use counts at once; its file is written once the run is on its way, which does not
    // wait for it.
    bool counted = false;
    if (auto id = item.find("id"); id != item.end() && id->is_string()) {
        launcher.usage->count_usage(id->get<std::string>());
        counted = true;
    }
    auto save = [&] {
        if (!counted) {
            return;
        }
        if (write_usage) {
            write_usage([usage = launcher.usage] { usage->save_usage(); });
        } else {
            launcher.usage->save_usage();
        }
    };
    if (!keep_open || kind == "menu" || kind == "userCommand") {
        // The host gets its window back before anything acts on it.
        hide_bar();
        run_bar_execute_task(launcher, std::move(item), std::move(mods), std::move(toasts));
        save();
        answer(Json(nullptr));
        return;
    }
    run_bar_item(run_context(launcher), std::move(item), std::move(mods), std::move(answer));
    save();
}

std::vector<shell::Command> run_commands() {
    auto missing = [](const shell::CommandArgs& args) {
        return fail(args.state_missing("launcher", "zilk::launcher::Launcher"));
    };
    return {
        // Quick: started on the thread that delivers the command (the main thread), from which
        // the `exec` frame of a plug-in item is written as it is put. What may block or wake
        // another thread waits until the frame is out: the hide (posted to the main thread,
        // behind this command) and the usage file (to the pool). Every other kind of item (a
        // menu command, key presses, a custom command, the presets item) runs on the pool as
        // a whole, the bar hidden first.
        {"bar_execute", shell::CommandMode::quick,
         shell::DeferredBody([missing](const shell::AppHandle& app, const shell::CommandArgs& args,
                                       shell::CommandAnswer answer) {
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
             if (!runs_on_plugin(json_string_or(*item, "kind", ""))) {
                 app.spawn([app, launcher, item = std::move(*item), mods = std::move(*mods),
                            keep_open = *keep_open, answer = std::move(answer)]() mutable {
                     bar_execute(*launcher, std::move(item), std::move(mods), keep_open,
                                 page_toasts(app, *launcher), std::move(answer),
                                 [app] { launcher::hide_bar(app, true); });
                 });
                 return;
             }
             // The other threads are woken once the frame is written: the hide (which nothing
             // of a plug-in's run waits for) on the main thread, the usage file on the pool.
             auto& runtime = launcher->core->bridge()->runtime();
             bool hide = false;
             std::function<void()> write_usage;
             bar_execute(
                 *launcher, std::move(*item), std::move(*mods), *keep_open,
                 page_toasts(app, *launcher), std::move(answer), [&hide] { hide = true; },
                 [&write_usage](std::function<void()> write) { write_usage = std::move(write); });
             if (hide) {
                 (void)app.run_on_main([app] { launcher::hide_bar(app, true); });
             }
             if (write_usage) {
                 runtime.post(std::move(write_usage));
             }
         })},
        {"bar_reset_targets",
         shell::DeferredBody([missing](const shell::AppHandle& app, const shell::CommandArgs& args,
                                       shell::CommandAnswer answer) {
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
