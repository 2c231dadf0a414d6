#include "agent/app/tray.hpp"

#include "agent/app/settings_window.hpp"
#include "agent/app/updates.hpp"
#include "platform/log.hpp"

#include <algorithm>

namespace zilk::app {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) {
            text += separator;
        }
        text += part;
    }
    return text;
}

} // namespace

TrayModel::TrayModel(std::weak_ptr<update::Updater> updater,
                     std::weak_ptr<hostinput::HotkeyService> hotkeys)
    : updater_(std::move(updater)), hotkeys_(std::move(hotkeys)) {}

void TrayModel::set_status_line(std::string text) {
    std::lock_guard guard(lock_);
    status_line_ = std::move(text);
}

std::string TrayModel::status_line() const {
    std::lock_guard guard(lock_);
    return status_line_;
}

void TrayModel::set_product_status_line(const std::string& product, std::string text) {
    {
        std::lock_guard guard(lock_);
        product_lines_[product] = std::move(text);
    }
    refresh();
}

void TrayModel::clear_product_status_line(const std::string& product) {
    {
        std::lock_guard guard(lock_);
        product_lines_.erase(product);
    }
    refresh();
}

Result<shell::Menu> TrayModel::build_menu() const {
    shell::Menu menu;
    std::lock_guard guard(lock_);
    menu.push_back(shell::MenuItem::line("premiere", status_line_, false));
    for (const auto& [product, text] : product_lines_) {
        menu.push_back(shell::MenuItem::line("status:" + product, text, false));
    }
    menu.push_back(shell::MenuItem::divider());
    for (const auto& line : update_lines_) {
        menu.push_back(shell::MenuItem::line("update:" + line.product, line.text, line.clickable));
    }
    menu.push_back(shell::MenuItem::line("settings", "Settings…"));
    menu.push_back(shell::MenuItem::line("quit", "Quit ZILK Agent"));
    return menu;
}

Result<void> TrayModel::make_icon(const shell::AppHandle& app) {
    {
        std::lock_guard guard(lock_);
        app_ = app;
    }
    auto menu = build_menu();
    if (!menu) {
        return fail(menu.error());
    }
    shell::TrayOptions options;
    options.id = tray_id;
    options.tooltip = "ZILK Agent";
    options.menu = std::move(*menu);
    options.icon = app.config().default_icon;
    options.on_menu = [updater = updater_, hotkeys = hotkeys_](const shell::AppHandle& app,
                                                               const std::string& id) {
        on_menu_event(app, id, updater, hotkeys);
    };
    return app.create_tray(std::move(options));
}

void TrayModel::refresh() const {
    std::optional<shell::AppHandle> app;
    {
        std::lock_guard guard(lock_);
        app = app_;
    }
    if (!app) {
        return;
    }
    app->run_on_main([model = weak_from_this(), app = *app] {
        if (auto self = model.lock()) {
            self->apply_menu(app);
        }
    });
}

void TrayModel::apply_menu(const shell::AppHandle& app) const {
    const std::string id(tray_id);
    if (!app.has_tray(id)) {
        return;
    }
    auto menu = build_menu();
    if (!menu) {
        platform::write_log_line("tray: menu update failed: " + platform::log_text(menu.error()));
        return;
    }
    (void)app.set_tray_menu(id, *menu);
}

void on_menu_event(const shell::AppHandle& app, const std::string& id,
                   const std::weak_ptr<update::Updater>& updater,
                   const std::weak_ptr<hostinput::HotkeyService>& hotkeys) {
    if (id == "quit") {
        agent_ender(app)(0);
    } else if (id == "settings") {
        open_settings_window(app, hotkeys, std::nullopt);
    } else if (id == "uninstall") {
        open_settings_window(app, hotkeys, "general");
    } else if (id.starts_with("update:")) {
        if (auto installer = updater.lock()) {
            installer->start_update_install(id.substr(7));
        }
    }
}

std::optional<std::string> host_status_part(std::string_view display_name,
                                            std::vector<std::string> versions) {
    if (versions.empty()) {
        return std::nullopt;
    }
    std::sort(versions.begin(), versions.end());
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    return std::string(display_name) + " " + join(versions, ", ");
}

std::string connection_status_text(const std::vector<std::string>& premiere_versions,
                                   const std::vector<std::string>& after_effects_versions) {
    std::vector<std::string> parts;
    if (auto part = host_status_part("Premiere", premiere_versions)) {
        parts.push_back(*part);
    }
    if (auto part = host_status_part("After Effects", after_effects_versions)) {
        parts.push_back(*part);
    }
    if (parts.empty()) {
        return std::string(not_connected_text);
    }
    return "Connected to " + join(parts, " and ");
}

void TrayModel::on_connections_changed(const std::vector<std::string>& premiere_versions,
                                       const std::vector<std::string>& after_effects_versions) {
    set_status_line(connection_status_text(premiere_versions, after_effects_versions));
    refresh();
}

std::vector<TrayUpdateLine> tray_update_lines(const Json& status) {
    std::vector<TrayUpdateLine> lines;
    if (!status.is_object() || !status.contains("products") || !status["products"].is_array()) {
        return lines;
    }
    for (const auto& entry : status["products"]) {
        if (!entry.is_object()) {
            continue;
        }
        std::string product = json_string_or(entry, "product", "");
        std::string name = json_string_or(entry, "name", "");
        Json update = entry.contains("update") && entry["update"].is_object() ? entry["update"]
                                                                              : Json::object();
        std::string state = json_string_or(update, "state", "");
        Json release = update.contains("release") && update["release"].is_object()
                           ? update["release"]
                           : Json::object();
        std::string version = json_string_or(release, "version", "");
        if (state == "available" || state == "ready" || state == "failed") {
            if (!version.empty()) {
                lines.push_back({product, "Update " + name + " to " + version, true});
            }
        } else if (state == "downloading") {
            lines.push_back({product, "Downloading " + name + " " + version + "…", false});
        } else if (state == "installing") {
            lines.push_back({product, "Installing " + name + " " + version + "…", false});
        }
    }
    return lines;
}

void TrayModel::on_update_state_changed(const Json& status) {
    auto lines = tray_update_lines(status);
    {
        std::lock_guard guard(lock_);
        if (lines == update_lines_) {
            return;
        }
        update_lines_ = std::move(lines);
    }
    refresh();
}

} // namespace zilk::app
