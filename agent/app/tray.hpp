#pragma once
// The notification-area icon and its menu: the host connection status, the products' status
// lines, the update lines, Settings… and Quit. Other threads change the texts under the
// model's lock and hand the menu rebuild to the main thread, which alone touches the icon.
#include "agent/hostinput/hotkeys.hpp"
#include "agent/update/updater.hpp"
#include "shell/app.hpp"

#include <map>
#include <memory>
#include <mutex>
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

// What the menu shows, owned by the agent for the life of its icon. Made through
// std::make_shared: a rebuild handed to the main thread holds only a weak reference.
class TrayModel : public std::enable_shared_from_this<TrayModel> {
public:
    // The menu's lines act on these, through weak handles: the shell keeps the menu's handler.
    explicit TrayModel(std::weak_ptr<update::Updater> updater = {},
                       std::weak_ptr<hostinput::HotkeyService> hotkeys = {});

    void set_status_line(std::string text);
    std::string status_line() const;
    // A product's own status line; the menu shows it under the connection status.
    void set_product_status_line(const std::string& product, std::string text);
    void clear_product_status_line(const std::string& product);

    Result<shell::Menu> build_menu() const;
    // Makes the icon with its menu; fails when the menu or the icon cannot be made. Later
    // changes rebuild the menu of this application's icon.
    Result<void> make_icon(const shell::AppHandle& app);
    // Any thread: rebuilds the menu on the main thread; nothing before the icon is made.
    void refresh() const;

    // The bridge's connection-change callback: stores the new status line and rebuilds the menu.
    void on_connections_changed(const std::vector<std::string>& premiere_versions,
                                const std::vector<std::string>& after_effects_versions);
    // The updater's state-change listener: rebuilds the menu when the update lines changed.
    void on_update_state_changed(const Json& status);

private:
    void apply_menu(const shell::AppHandle& app) const;

    const std::weak_ptr<update::Updater> updater_;
    const std::weak_ptr<hostinput::HotkeyService> hotkeys_;
    mutable std::mutex lock_;
    std::optional<shell::AppHandle> app_;
    std::string status_line_{not_connected_text};
    std::map<std::string, std::string> product_lines_;
    // The update lines last shown; empty until the updater reports a state.
    std::vector<TrayUpdateLine> update_lines_;
};

// A click on the menu line `id`.
void on_menu_event(const shell::AppHandle& app, const std::string& id,
                   const std::weak_ptr<update::Updater>& updater,
                   const std::weak_ptr<hostinput::HotkeyService>& hotkeys);

// "{name} {versions}" with the versions sorted, each once, joined by ", "; none without any.
std::optional<std::string> host_status_part(std::string_view display_name,
                                            std::vector<std::string> versions);
// "Connected to {parts joined by " and "}", or the not-connected text.
std::string connection_status_text(const std::vector<std::string>& premiere_versions,
                                   const std::vector<std::string>& after_effects_versions);

// The update lines for the updater's status record.
std::vector<TrayUpdateLine> tray_update_lines(const Json& status);

} // namespace zilk::app
