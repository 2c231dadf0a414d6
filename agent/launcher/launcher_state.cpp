#include "agent/launcher/launcher_state.hpp"

#include <cstdint>
#include <fmt/format.h>

namespace zilk::launcher {

platform::Window LauncherTarget::set_target(HostApp app, platform::Window window) {
    {
        std::lock_guard guard(app_lock_);
        app_ = app;
    }
    return platform::Window{target_window_.exchange(window.handle)};
}

HostApp LauncherTarget::target_app() const {
    std::lock_guard guard(app_lock_);
    return app_;
}

void LauncherTarget::set_bindings(std::vector<ItemHotkey> item_hotkeys, std::string bar_key_text) {
    {
        std::lock_guard guard(hotkeys_lock_);
        item_hotkeys_ = std::move(item_hotkeys);
    }
    std::lock_guard guard(bar_key_lock_);
    bar_key_text_ = std::move(bar_key_text);
}

std::vector<LauncherTarget::ItemHotkey> LauncherTarget::item_hotkeys() const {
    std::lock_guard guard(hotkeys_lock_);
    return item_hotkeys_;
}

std::string LauncherTarget::bar_key_text() const {
    std::lock_guard guard(bar_key_lock_);
    return bar_key_text_;
}

Json hotkey_map_for_index(const std::vector<LauncherTarget::ItemHotkey>& hotkeys) {
    Json map = Json::object();
    for (const auto& [chord, item] : hotkeys) {
        if (!item.is_object()) {
            continue;
        }
        auto id = item.find("id");
        if (id == item.end() || !id->is_string()) {
            continue;
        }
        auto value = item.find("value");
        std::string key =
            id->get<std::string>() + "|" +
            (value != item.end() && value->is_string() ? value->get<std::string>() : std::string());
        map[key] = chord;
    }
    return map;
}

std::string fmt_launcher_target(const hostinput::WindowTarget& target) {
    if (target.kind == hostinput::WindowTarget::Kind::own_window) {
        return "OwnWindow";
    }
    auto handle =
        static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(target.window.handle));
    return fmt::format("Host({}, {})",
                       target.app == HostApp::Premiere ? "Premiere" : "AfterEffects", handle);
}

} // namespace zilk::launcher
