#include "agent/app/settings_window.hpp"

#include "platform/desktop.hpp"
#include "platform/log.hpp"
#include "shell/configure_webview.hpp"
#include "shell/subclass.hpp"

namespace zilk::app {

namespace {

constexpr std::uint32_t vk_shift = 0x10;
constexpr std::uint32_t vk_control = 0x11;

// A page that records a chord pauses the hotkeys; the window going away mid-recording must not
// leave them paused for the rest of the session.
void end_pause_on_close(std::weak_ptr<hostinput::HotkeyService> hotkeys,
                        const shell::Window& window) {
    if (hotkeys.expired()) {
        return;
    }
    (void)window.on_event([weak = std::move(hotkeys)](const shell::WindowEvent& event) {
        if (event.kind != shell::WindowEventKind::Destroyed) {
            return;
        }
        if (auto service = weak.lock(); service && service->paused()) {
            service->set_paused(false);
        }
    });
}

} // namespace

std::string settings_tab_script(const std::optional<std::string>& section) {
    Json value = section ? Json(*section) : Json(nullptr);
    return "window.__zilkTab = " + to_compact_json(value) + ";";
}

bool forward_recorded_alt_space(const shell::AppHandle& app,
                                const hostinput::HotkeyService* hotkeys, bool space) {
    bool paused = hotkeys && hotkeys->paused();
    if (paused && space) {
        app.emit("record-chord", Json{{"ctrl", platform::key_held(vk_control)},
                                      {"alt", true},
                                      {"shift", platform::key_held(vk_shift)},
                                      {"key", "Space"}});
    }
    return paused;
}

void open_settings_window(const shell::AppHandle& app,
                          std::weak_ptr<hostinput::HotkeyService> hotkeys,
                          std::optional<std::string> section) {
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
        platform::write_log_line("settings: cannot open window: " +
                                 platform::log_text(window.error()));
        return;
    }
    end_pause_on_close(hotkeys, *window);
    shell::configure_webview(*window);
    auto handle = window->native_handle();
    if (!handle) {
        return;
    }
    (void)window->set_square_corners();
    shell::subclass_window(*handle, [app, weak = std::move(hotkeys)](bool space) {
        return forward_recorded_alt_space(app, weak.lock().get(), space);
    });
}

} // namespace zilk::app
