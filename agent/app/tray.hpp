#pragma once
// The notification-area icon and its menu: the host connection status, the products' status
// lines, the update lines, Settings… and Quit. Other threads change the texts under their
// locks and hand the menu rebuild to the main thread, which alone touches the icon.
#include "shell/app.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::app {

inline constexpr std::string_view tray_id = "zilk";
inline constexpr std::string_view not_connected_text = "Not connected to Premiere or After Effects";

struct TrayUpdateLine {
    std::string product;
    std::string text;
    bool clickable = false;
    friend bool operator==(const TrayUpdateLine&, const TrayUpdateLine&) = default;
};

// The write-once cell of the application handle for the notification-area code.
void store_tray_app_handle(const shell::AppHandle& app);
std::optional<shell::AppHandle> tray_app_handle();

void set_tray_status_line(std::string text);
std::string tray_status_line();
// A product's own status line; the menu shows it under the connection status.
void set_product_status_line(const std::string& product, std::string text);

Result<shell::Menu> build_tray_menu(const shell::AppHandle& app);
// Makes the icon with its menu; fails when the menu or the icon cannot be made.
Result<void> make_tray_icon(const shell::AppHandle& app);
// Any thread: rebuilds the menu on the main thread; nothing before the handle is stored.
void refresh_tray_menu();
void on_menu_event(const shell::AppHandle& app, const std::string& id);

// "{name} {versions}" with the versions sorted, each once, joined by ", "; none without any.
std::optional<std::string> host_status_part(std::string_view display_name,
                                            std::vector<std::string> versions);
// "Connected to {parts joined by " and "}", or the not-connected text.
std::string connection_status_text(const std::vector<std::string>& premiere_versions,
                                   const std::vector<std::string>& after_effects_versions);
// The bridge's connection-change callback: stores the new status line and rebuilds the menu.
void on_connections_changed(const std::vector<std::string>& premiere_versions,
                            const std::vector<std::string>& after_effects_versions);

// The update lines for the updater's status record.
std::vector<TrayUpdateLine> tray_update_lines(const Json& status);
// The updater's state-change listener: rebuilds the menu when the update lines changed.
void on_update_state_changed(const Json& status);

} // namespace zilk::app
