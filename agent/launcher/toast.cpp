#include "agent/launcher/toast.hpp"

#include "agent/hostinput/host_windows.hpp"

#include <algorithm>
#include <cmath>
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

bool is_false(const Json& object, std::string_view key) {
    auto found = object.find(key);
    return found != object.end() && found->is_boolean() && !found->get<bool>();
}

bool positive_integer(const Json& value) {
    return (value.is_number_unsigned() && value.get<uint64_t>() > 0) ||
           (value.is_number_integer() && value.get<int64_t>() > 0);
}

void emit_toast_show(const shell::AppHandle& app, const Json& payload) {
    // Without a toast window there is nothing to show; the run is not affected.
    (void)app.emit_to(std::string(toast_window_label), "toast:show", payload);
}

void show_item_toast(const shell::AppHandle& app, const Launcher& launcher, HostApp host,
                     platform::Window anchor, const Json& item, const Json& result) {
    auto settings = read_toast_settings(launcher.settings->load_section("launcher"));
    uint64_t seq = launcher.target->next_toast_seq();
    launcher.target->set_toast_anchor(anchor);
    emit_toast_show(app, item_toast_payload(seq, item, result, host, settings));
}

Result<Json> toast_place(const shell::AppHandle& app, const Launcher& launcher, uint64_t seq,
                         double width, double height) {
    if (seq != launcher.target->toast_seq()) {
        return nullptr;
    }
    auto window = app.window(std::string(toast_window_label));
    if (!window) {
        return nullptr;
    }
    double scale = window->scale_factor().value_or(1.0);
    auto reference = platform::shown_window_rect(launcher.target->toast_anchor());
    if (!reference) {
        reference = platform::primary_monitor_rect();
    }
    if (!reference) {
        return nullptr;
    }
    auto settings = read_toast_settings(launcher.settings->load_section("launcher"));
    auto placement = place_toast(*reference, scale, width, height, settings.position);
    (void)window->set_outer_bounds(placement.position, placement.size);
    window->show();
    return nullptr;
}

} // namespace

ToastSettings read_toast_settings(const Json& launcher_section) {
    ToastSettings settings;
    if (!launcher_section.is_object()) {
        return settings;
    }
    auto toast = launcher_section.find("toast");
    if (toast == launcher_section.end() || !toast->is_object()) {
        return settings;
    }
    settings.enabled = !is_false(*toast, "enabled");
    settings.failures = !is_false(*toast, "failures");
    settings.position = json_string_or(*toast, "position", "top");
    settings.opacity = clamped_number(*toast, "opacity", 85, 40, 100);
    settings.size = clamped_number(*toast, "size", 100, 75, 150);
    settings.duration = clamped_number(*toast, "duration", 2, 1, 10);
    return settings;
}

Json toast_result(const Result<Json>& outcome) {
    if (!outcome) {
        return Json{{"ok", false}, {"error", outcome.error()}};
    }
    return *outcome;
}

bool result_toast_wanted(const ToastSettings& settings, const Json& result) {
    if (!settings.enabled) {
        return false;
    }
    bool done = result.is_object() && !is_false(result, "ok") && result.contains("applied") &&
                positive_integer(result["applied"]);
    return done || settings.failures;
}

Json item_toast_payload(uint64_t seq, const Json& item, const Json& result, HostApp app,
                        const ToastSettings& settings) {
    Json shown = Json::object();
    for (const char* key : {"kind", "name", "matchName", "value"}) {
        auto found = item.is_object() ? item.find(key) : item.end();
        shown[key] = item.is_object() && found != item.end() ? *found : Json(nullptr);
    }
    return Json{{"seq", seq},
                {"item", std::move(shown)},
                {"result", result},
                {"app", core::host_app_code(app)},
                {"opacity", settings.opacity},
                {"size", settings.size},
                {"duration", settings.duration}};
}

Json waiting_toast_payload(uint64_t seq, HostApp app, const Json& item,
                           const ToastSettings& settings) {
    return Json{{"seq", seq},
                {"text", fmt::format("Waiting for {}\xE2\x80\xA6 {} will go through when "
                                     "it\xE2\x80\x99s free",
                                     core::host_app_name(app), json_string_or(item, "name", ""))},
                {"opacity", settings.opacity},
                {"size", settings.size},
                {"duration", 180.0}};
}

Json notice_toast_payload(uint64_t seq, const std::string& text, const ToastSettings& settings) {
    return Json{{"seq", seq},
                {"text", text},
                {"opacity", settings.opacity},
                {"size", settings.size},
                {"duration", std::clamp(settings.duration, 5.0, 10.0)}};
}

void show_update_notice(const shell::AppHandle& app, const Launcher& launcher,
                        const std::string& text) {
    auto anchor = hostinput::find_host_window(HostApp::Premiere);
    if (!anchor) {
        anchor = hostinput::find_host_window(HostApp::AfterEffects);
    }
    auto settings = read_toast_settings(launcher.settings->load_section("launcher"));
    uint64_t seq = launcher.target->next_toast_seq();
    launcher.target->set_toast_anchor(anchor.value_or(platform::Window{}));
    emit_toast_show(app, notice_toast_payload(seq, text, settings));
}

ToastPlacement place_toast(const platform::ScreenRect& r, double scale, double width, double height,
                           std::string_view position) {
    int w = static_cast<int>(std::lround(width * scale));
    int h = static_cast<int>(std::lround(height * scale));
    int side = static_cast<int>(24 * scale);
    int top_margin = static_cast<int>(64 * scale);
    int bottom_margin = static_cast<int>(40 * scale);
    int centred = r.left + (r.right - r.left - w) / 2;
    shell::Point at{centred, r.top + top_margin};
    if (position == "topLeft") {
        at = {r.left + side, r.top + top_margin};
    } else if (position == "topRight") {
        at = {r.right - w - side, r.top + top_margin};
    } else if (position == "bottomLeft") {
        at = {r.left + side, r.bottom - h - bottom_margin};
    } else if (position == "bottomRight") {
        at = {r.right - w - side, r.bottom - h - bottom_margin};
    } else if (position == "bottom") {
        at = {centred, r.bottom - h - bottom_margin};
    } else if (position == "centre" || position == "center") {
        at = {centred, r.top + (r.bottom - r.top - h) / 2};
    }
    return {at, {w, h}};
}

void show_result_toast(const shell::AppHandle& app, const Launcher& launcher,
                       const RunTarget& target, const Json& item, const Result<Json>& outcome) {
    auto settings = read_toast_settings(launcher.settings->load_section("launcher"));
    Json result = toast_result(outcome);
    if (!result_toast_wanted(settings, result)) {
        return;
    }
    show_item_toast(app, launcher, target.app, target.window, item, result);
}

void hide_toast(const shell::AppHandle& app) {
    auto window = app.window(std::string(toast_window_label));
    if (!window || !window->is_visible()) {
        return;
    }
    window->hide();
    (void)window->emit("toast:hidden", nullptr);
}

std::vector<shell::Command> toast_commands() {
    using shell::CommandMode;
    auto launcher_of = [](const shell::AppHandle& app,
                          const shell::CommandArgs& args) -> Result<std::shared_ptr<Launcher>> {
        if (auto launcher = app.state<Launcher>()) {
            return launcher;
        }
        return fail(args.state_missing("launcher", "zilk::launcher::Launcher"));
    };
    return {
        {"toast_place", CommandMode::main_thread,
         [launcher_of](const shell::AppHandle& app,
                       const shell::CommandArgs& args) -> Result<Json> {
             auto seq = args.unsigned_integer("seq");
             if (!seq) {
                 return fail(seq.error());
             }
             auto width = args.number("width");
             if (!width) {
                 return fail(width.error());
             }
             auto height = args.number("height");
             if (!height) {
                 return fail(height.error());
             }
             auto launcher = launcher_of(app, args);
             if (!launcher) {
                 return fail(launcher.error());
             }
             return toast_place(app, **launcher, *seq, *width, *height);
         }},
        {"toast_hide", CommandMode::main_thread,
         [launcher_of](const shell::AppHandle& app,
                       const shell::CommandArgs& args) -> Result<Json> {
             auto seq = args.optional_unsigned("seq");
             if (!seq) {
                 return fail(seq.error());
             }
             auto launcher = launcher_of(app, args);
             if (!launcher) {
                 return fail(launcher.error());
             }
             if (!*seq || **seq == (*launcher)->target->toast_seq()) {
                 hide_toast(app);
             }
             return nullptr;
         }},
        {"toast_preview", CommandMode::main_thread,
         [launcher_of](const shell::AppHandle& app,
                       const shell::CommandArgs& args) -> Result<Json> {
             auto launcher = launcher_of(app, args);
             if (!launcher) {
                 return fail(launcher.error());
             }
             const Launcher& l = **launcher;
             platform::Window anchor = l.target->target_window();
             if (!platform::shown_window_rect(anchor)) {
                 auto found = hostinput::find_host_window(HostApp::Premiere);
                 if (!found) {
                     found = hostinput::find_host_window(HostApp::AfterEffects);
                 }
                 anchor = found.value_or(platform::Window{});
             }
             show_item_toast(app, l, l.target->target_app(), anchor,
                             Json{{"kind", "param"},
                                  {"name", "Set Scale to 110%"},
                                  {"matchName", "scale"},
                                  {"value", "110"}},
                             Json{{"ok", true}, {"applied", 1}});
             return nullptr;
         }},
    };
}

} // namespace zilk::launcher
