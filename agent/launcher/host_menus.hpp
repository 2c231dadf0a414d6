#pragma once
// The commands of a host's menu bar as catalogue items of kind `menu`: the walk over the
// window's menus, and the items made from what it collects.
#include "agent/core/host_app.hpp"
#include "agent/launcher/catalog_item.hpp"
#include "platform/desktop.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zilk::launcher {

struct MenuEntry {
    std::string label;
    std::string path; // the submenus that lead to it, joined with " › "
    std::optional<std::string> shortcut;
    std::uint32_t command_id = 0;

    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// Splits a menu text into its label (accelerator marks removed, "&&" kept as "&", trimmed) and
// its shortcut (the trimmed text after the first tab, none when empty).
std::pair<std::string, std::optional<std::string>> split_menu_text(std::string_view text);

void walk_host_menu(platform::Menu menu, std::vector<std::string>& path_stack,
                    std::vector<MenuEntry>& entries);

// "menu:" for Premiere Pro, "menu:aeft:" for After Effects.
std::string menu_id_prefix(core::HostApp app);

std::optional<CatalogItem> make_menu_item(const MenuEntry& entry, const std::string& prefix,
                                          core::HostApp app);

// The items of the window's menu bar in menu order; empty without one.
std::vector<CatalogItem> read_host_menus(core::HostApp app, platform::Window window);

} // namespace zilk::launcher
