#include "agent/launcher/host_menus.hpp"

#include "base/text.hpp"
#include "base/unicode_case.hpp"
#include "base/utf.hpp"

namespace zilk::launcher {

namespace {

constexpr std::string_view path_separator = " \u203a ";

std::vector<std::string> split(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    for (;;) {
        size_t at = text.find(separator);
        parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + separator.size());
    }
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::optional<CatalogItem> recent_file_item(const MenuEntry& entry, const std::string& prefix,
                                            core::HostApp app) {
    size_t slash = entry.label.find_last_of("\\/");
    std::string_view file_name = entry.label;
    if (slash != std::string::npos) {
        file_name.remove_prefix(slash + 1);
    }
    if (file_name.empty()) {
        return std::nullopt;
    }
    size_t dot = file_name.rfind('.');
    bool has_extension = dot != std::string_view::npos && dot != 0;
    std::string detail;
    std::string_view stem = file_name;
    if (has_extension) {
        std::string extension = ascii_lower(file_name.substr(dot + 1));
        if (extension != "aep" && extension != "prproj") {
            return std::nullopt;
        }
        detail = "Recent project";
        stem = file_name.substr(0, dot);
    } else if (app == core::HostApp::Premiere) {
        detail = "Recent production";
    } else {
        return std::nullopt;
    }
    return CatalogItem{prefix + "recent:" + entry.label,
                       "menu",
                       "Open " + std::string(stem),
                       std::to_string(entry.command_id),
                       std::move(detail),
                       entry.shortcut};
}

} // namespace

std::pair<std::string, std::optional<std::string>> split_menu_text(std::string_view text) {
    size_t tab = text.find('\t');
    std::string_view raw = text.substr(0, tab);
    std::optional<std::string> shortcut;
    if (tab != std::string_view::npos) {
        std::string trimmed = trim_white_space(text.substr(tab + 1));
        if (!trimmed.empty()) {
            shortcut = std::move(trimmed);
        }
    }
    std::string label;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            label += raw[i];
        } else if (i + 1 < raw.size() && raw[i + 1] == '&') {
            label += '&';
            ++i;
        }
    }
    return {trim_white_space(label), std::move(shortcut)};
}

void walk_host_menu(platform::Menu menu, std::vector<std::string>& path_stack,
                    std::vector<MenuEntry>& entries) {
    // Five submenu levels below the menu bar at most.
    if (path_stack.size() > 5) {
        return;
    }
    auto count = platform::menu_item_count(menu);
    if (!count || *count == 0) {
        return;
    }
    for (int position = 0; position < *count; ++position) {
        auto [label, shortcut] =
            split_menu_text(utf16_to_utf8(platform::menu_item_text(menu, position)));
        if (label.empty()) {
            continue;
        }
        if (platform::Menu sub = platform::menu_submenu(menu, position)) {
            path_stack.push_back(label);
            walk_host_menu(sub, path_stack, entries);
            path_stack.pop_back();
            continue;
        }
        std::uint32_t id = platform::menu_item_id(menu, position);
        if (id == 0 || id == 0xFFFFFFFF) {
            continue;
        }
        entries.push_back(
            {std::move(label), join(path_stack, path_separator), std::move(shortcut), id});
    }
}

std::string menu_id_prefix(core::HostApp app) {
    return app == core::HostApp::Premiere ? "menu:"
                                          : "menu:" + std::string(core::host_app_code(app)) + ":";
}

std::optional<CatalogItem> make_menu_item(const MenuEntry& entry, const std::string& prefix,
                                          core::HostApp app) {
    if (entry.label.find(":\\") != std::string::npos || entry.label.starts_with("\\\\")) {
        return recent_file_item(entry, prefix, app);
    }
    std::vector<std::string> parts = split(entry.path, path_separator);
    std::string name = replace_all(entry.label, "...", "\u2026");
    if (parts.size() >= 2 && parts.front() == "Window") {
        name = parts.back() + ": " + name;
    }
    return CatalogItem{prefix + std::to_string(entry.command_id), "menu",     std::move(name),
                       std::to_string(entry.command_id),          entry.path, entry.shortcut};
}

std::vector<CatalogItem> read_host_menus(core::HostApp app, platform::Window window) {
    std::string prefix = menu_id_prefix(app);
    platform::Menu bar = platform::window_menu(window);
    if (!bar) {
        return {};
    }
    std::vector<std::string> path_stack;
    std::vector<MenuEntry> entries;
    walk_host_menu(bar, path_stack, entries);
    std::vector<CatalogItem> items;
    for (const auto& entry : entries) {
        if (auto item = make_menu_item(entry, prefix, app)) {
            items.push_back(std::move(*item));
        }
    }
    return items;
}

} // namespace zilk::launcher
