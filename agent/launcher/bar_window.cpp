#include "agent/launcher/bar_window.hpp"

#include "agent/hostinput/hotkeys.hpp"
#include "agent/launcher/bar_geometry.hpp"
#include "agent/launcher/host_menus.hpp"
#include "agent/launcher/launcher_state.hpp"
#include "agent/launcher/overlay_window.hpp"
#include "agent/launcher/toast.hpp"
#include "platform/log.hpp"
#include "shell/configure_webview.hpp"
#include "shell/subclass.hpp"

#include <fmt/format.h>

namespace zilk::launcher {

namespace {

const std::string bar_label(bar_window_label);

std::optional<shell::Window> bar_window(const shell::AppHandle& app) {
    return app.window(bar_label);
}

// The agent clock's time in milliseconds: the show time and the blur's elapsed time.
int64_t clock_ms(Clock& clock) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch())
        .count();
}

Clock& launcher_clock(const Launcher& launcher) {
    return launcher.core->bridge()->clock();
}

bool bar_key_menu_handler(const shell::AppHandle& app, const Launcher& launcher, bool space) {
    if (space) {
        hide_bar(app, launcher, true);
    }
    // The bar never shows a window menu, and a lone Alt never opens one.
    return true;
}

// Sizes the bar for `size` and, over a host window that shows, places it there.
void place_bar(const shell::Window& window, const BarSize& size, platform::Window host) {
    double scale = window.scale_factor().value_or(1.0);
    shell::Size outer{static_cast<int>(std::lround((size.width + bar_margin) * scale)),
                      static_cast<int>(std::lround((size.height + bar_margin) * scale))};
    shell::Point position = window.outer_position().value_or(shell::Point{});
    (void)window.set_outer_bounds(position, outer);
    if (!platform::window_exists(host)) {
        return;
    }
    auto rect = platform::shown_window_rect(host);
    if (!rect) {
        return; // minimised: the bar keeps its last place
    }
    auto outer_now = window.outer_size();
    int width = outer_now ? outer_now->width : 0;
    (void)window.set_outer_bounds(bar_position_over(*rect, width), outer);
}

void show_bar_over(const shell::AppHandle& app, const Launcher& launcher, shell::Window& window,
                   const hostinput::WindowTarget& target) {
    hide_toast(app);
    HostApp previous = launcher.target->target_app();
    launcher.target->set_target(target.app, target.window);
    place_bar(window, read_bar_size(launcher.settings->load_section("launcher")), target.window);

    launcher.core->request_project_index(target.app);
    launcher.core->set_menu_items(target.app, read_host_menus(target.app, target.window));
    if (target.app != previous) {
        launcher.core->bump_index_version();
    }
    app.emit("bar:open", launcher.core->index_version());
    launcher.target->set_bar_shown_at(clock_ms(launcher_clock(launcher)));
    window.show();
    bool focused = false;
    if (auto native = window.native_handle()) {
        if (launcher.reset_hook_keys) {
            launcher.reset_hook_keys();
        }
        focused = hostinput::bring_to_front(platform::Window{native->value});
    }
    platform::write_log_line(fmt::format("hotkey: bar shown (focused: {})", focused));
}

} // namespace

Result<void> build_bar_window(const shell::AppHandle& app,
                              const std::shared_ptr<const Launcher>& launcher, bool with_page) {
    BarSize size = read_bar_size(launcher->settings->load_section("launcher"));
    // Showing the bar must not activate it: the bar's chord does that.
    auto options = overlay_window_options(bar_label, with_page ? "launcher/index.html" : "",
                                          size.width + bar_margin, size.height + bar_margin);
    auto window = app.build_window(options);
    if (!window) {
        return fail(window.error());
    }
    shell::configure_webview(*window);
    (void)window->set_square_corners();
    // Weak handles: the shell keeps these handlers as long as it runs, and the Launcher is its
    // managed state.
    std::weak_ptr<shell::AppCore> weak = app.core();
    std::weak_ptr<const Launcher> weak_launcher = launcher;
    if (auto native = window->native_handle()) {
        shell::subclass_window(*native, [weak, weak_launcher](bool space) {
            auto core = weak.lock();
            auto launcher = weak_launcher.lock();
            return core && launcher ? bar_key_menu_handler(shell::AppHandle(core), *launcher, space)
                                    : true;
        });
    }
    (void)window->on_event([weak, weak_launcher](const shell::WindowEvent& event) {
        auto core = weak.lock();
        auto launcher = weak_launcher.lock();
        if (core && launcher) {
            on_bar_window_event(shell::AppHandle(core), launcher, event);
        }
    });
    return {};
}

bool toggle_bar(const shell::AppHandle& app, const Launcher& launcher,
                const hostinput::WindowTarget& target) {
    auto window = bar_window(app);
    if (!window) {
        return false;
    }
    bool visible = window->is_visible();
    platform::write_log_line(
        fmt::format("hotkey: {} (bar visible: {})", fmt_launcher_target(target), visible));
    if (visible) {
        hide_bar(app, launcher, true);
        return false;
    }
    if (target.kind != hostinput::WindowTarget::Kind::host) {
        return false;
    }
    show_bar_over(app, launcher, *window, target);
    return true;
}

namespace {

void hide_bar_window(const shell::AppHandle& app) {
    if (auto window = bar_window(app)) {
        window->hide();
    }
}

// Logged once the bar is hidden and the host has the focus back, so that whoever reads the
// line finds them so.
void log_hide(bool restore) {
    platform::write_log_line(fmt::format("bar: hide (restore focus: {})", restore));
}

} // namespace

void hide_bar(const shell::AppHandle& app, const Launcher& launcher, bool restore) {
    hide_bar_window(app);
    if (restore) {
        platform::Window host = launcher.target->target_window();
        if (host && platform::window_exists(host)) {
            platform::raise_and_focus(host);
        }
    }
    log_hide(restore);
}

void hide_bar(const shell::AppHandle& app, bool restore) {
    if (auto launcher = app.state<Launcher>()) {
        hide_bar(app, *launcher, restore);
    } else {
        hide_bar_window(app);
        log_hide(restore);
    }
}

void on_bar_window_event(const shell::AppHandle& app,
                         const std::shared_ptr<const Launcher>& launcher,
                         const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::Blurred) {
        return;
    }
    auto window = bar_window(app);
    if (!window) {
        return;
    }
    Clock& clock = launcher_clock(*launcher);
    int64_t shown = launcher->target->bar_shown_at();
    int64_t elapsed = std::max<int64_t>(0, clock_ms(clock) - shown);
    if (elapsed < bar_blur_grace.count()) {
        platform::write_log_line("bar: blur right after show, checking again");
        // A timer that hands the check to the main thread: nothing here can fail to start.
        std::weak_ptr<shell::AppCore> weak = app.core();
        std::weak_ptr<const Launcher> weak_launcher = launcher;
        clock.call_after(std::chrono::milliseconds(bar_blur_recheck.count() - elapsed),
                         [weak, weak_launcher, shown] {
                             if (auto core = weak.lock()) {
                                 shell::AppHandle handle(core);
                                 (void)handle.run_on_main([handle, weak_launcher, shown] {
                                     if (auto launcher = weak_launcher.lock()) {
                                         hide_bar_if_foreground_lost(handle, *launcher, shown);
                                     }
                                 });
                             }
                         });
        return;
    }
    if (window->is_visible()) {
        // The window that took the focus, as it was before the hide.
        std::string line =
            fmt::format("bar: lost focus to {}, hiding", hostinput::describe_foreground_window());
        window->hide();
        platform::write_log_line(line);
    }
}

void hide_bar_if_foreground_lost(const shell::AppHandle& app, const Launcher& launcher,
                                 int64_t shown) {
    auto window = bar_window(app);
    if (!window || launcher.target->bar_shown_at() != shown) {
        return; // shown again since: that show has its own grace period
    }
    platform::Window front = platform::foreground_window();
    if (window->is_visible() &&
        platform::window_process_id(front) != platform::current_process_id()) {
        std::string line = fmt::format("bar: another app in front after the grace ({}), hiding",
                                       hostinput::describe_foreground_window());
        window->hide();
        platform::write_log_line(line);
    }
}

void bar_resize(const shell::AppHandle& app, const Launcher& launcher, double width, double height,
                bool save) {
    auto window = bar_window(app);
    if (!window) {
        return;
    }
    BarSize size = clamp_bar_size(width, height);
    auto position = window->outer_position();
    auto outer = window->outer_size();
    if (!position || !outer) {
        return;
    }
    auto bounds =
        resized_bar_bounds(*position, outer->width, size, window->scale_factor().value_or(1.0));
    if (window->native_handle()) {
        (void)window->set_outer_bounds(bounds.position, bounds.size);
    }
    if (!save) {
        return;
    }
    // Written off the main thread. The page is not told of the save: a failed one is logged by
    // the store, and the window keeps its new size; so its answer, which paces the page's next
    // resize, does not wait for the file.
    launcher.settings->update_async(
        "launcher", [&](Json& section) { section["barSize"] = bar_size_setting(size); });
    // Once the settings hold the size (the file follows).
    platform::write_log_line(fmt::format("bar: resized to {}x{}", size.width, size.height));
}

std::vector<shell::Command> bar_commands() {
    using shell::CommandMode;
    return {
        {"bar_close", CommandMode::main_thread,
         [](const shell::AppHandle& app, const shell::CommandArgs& args) -> Result<Json> {
             auto restore = args.boolean("restore");
             if (!restore) {
                 return fail(restore.error());
             }
             hide_bar(app, *restore);
             return nullptr;
         }},
        {"bar_resize", CommandMode::main_thread,
         [](const shell::AppHandle& app, const shell::CommandArgs& args) -> Result<Json> {
             auto width = args.number("width");
             if (!width) {
                 return fail(width.error());
             }
             auto height = args.number("height");
             if (!height) {
                 return fail(height.error());
             }
             auto save = args.boolean("save");
             if (!save) {
                 return fail(save.error());
             }
             auto launcher = app.state<Launcher>();
             if (!launcher) {
                 return fail(args.state_missing("launcher", "zilk::launcher::Launcher"));
             }
             bar_resize(app, *launcher, *width, *height, *save);
             return nullptr;
         }},
    };
}

} // namespace zilk::launcher
