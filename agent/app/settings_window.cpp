#include "agent/app/settings_window.hpp"

#include "agent/core/configure_webview.hpp"
#include "agent/core/log.hpp"

namespace zilk::app {

std::string settings_tab_script(const std::optional<std::string>& section) {
    Json value = section ? Json(*section) : Json(nullptr);
    return "window.__zilkTab = " + to_compact_json(value) + ";";
}

void open_settings_window(const shell::AppHandle& app, std::optional<std::string> section) {
    const std::string label(settings_window_label);
    if (auto window = app.window(label)) {
        if (section) {
            app.emit("settings-tab", *section);
        }
        window->unminimize();
        window->show();
        window->set_focus();
        return;
    }

    shell::WindowOptions options;
    options.label = label;
    options.page = "settings/index.html";
    options.title = "ZILK Agent";
    options.width = 820;
    options.height = 640;
    options.min_width = 640;
    options.min_height = 420;
    options.center = true;
    options.focused = true;
    options.initialization_script = settings_tab_script(section);
    auto window = app.build_window(options);
    if (!window) {
        core::write_log_line("settings: cannot open window: " + window.error());
        return;
    }
    core::configure_webview(*window);
    if (!window->native_handle()) {
        return;
    }
    (void)window->set_square_corners();
}

} // namespace zilk::app
