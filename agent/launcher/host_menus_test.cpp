#include "agent/launcher/host_menus.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include "platform/stand_in.hpp"
#endif

using namespace zilk;
using namespace zilk::launcher;
using core::HostApp;

TEST(HostMenus, MenuTexts) {
    struct Case {
        const char* text;
        const char* label;
        std::optional<std::string> shortcut;
    };
    const Case cases[] = {
        {"&Undo\tCtrl+Z", "Undo", "Ctrl+Z"},
        {"Cut && Paste", "Cut & Paste", std::nullopt},
        {"  Save &As...  \t  ", "Save As...", std::nullopt},
        {"A&&&B\t Shift+F1 \tx", "A&B", "Shift+F1 \tx"},
        {"&", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto [label, shortcut] = split_menu_text(c.text);
        EXPECT_EQ(label, c.label) << c.text;
        EXPECT_EQ(shortcut, c.shortcut) << c.text;
    }
}

TEST(HostMenus, ItemsMadeFromEntries) {
    struct Case {
        HostApp app;
        MenuEntry entry;
        const char* item; // JSON form, or null when dropped
    };
    const auto P = HostApp::Premiere, A = HostApp::AfterEffects;
    const Case cases[] = {
        {P,
         {"Undo", "Edit", "Ctrl+Z", 201},
         R"({"id":"menu:201","kind":"menu","name":"Undo","matchName":"201","detail":"Edit","shortcut":"Ctrl+Z"})"},
        {A,
         {"Save As...", "File", std::nullopt, 7},
         R"({"id":"menu:aeft:7","kind":"menu","name":"Save As…","matchName":"7","detail":"File"})"},
        {P,
         {"Editing", "Window \u203a Workspaces", std::nullopt, 301},
         R"({"id":"menu:301","kind":"menu","name":"Workspaces: Editing","matchName":"301","detail":"Window › Workspaces"})"},
        {P,
         {"Effects", "Window", std::nullopt, 302},
         R"({"id":"menu:302","kind":"menu","name":"Effects","matchName":"302","detail":"Window"})"},
        {P,
         {"Help", "", std::nullopt, 9},
         R"({"id":"menu:9","kind":"menu","name":"Help","matchName":"9","detail":""})"},
        {P,
         {"C:\\Projects\\Film.prproj", "File \u203a Open Recent", std::nullopt, 102},
         R"({"id":"menu:recent:C:\\Projects\\Film.prproj","kind":"menu","name":"Open Film","matchName":"102","detail":"Recent project"})"},
        {A,
         {"\\\\server\\jobs\\Spot.v2.AEP", "File", std::nullopt, 5},
         R"({"id":"menu:aeft:recent:\\\\server\\jobs\\Spot.v2.AEP","kind":"menu","name":"Open Spot.v2","matchName":"5","detail":"Recent project"})"},
        {P,
         {"D:\\Jobs\\Promo", "File", std::nullopt, 103},
         R"({"id":"menu:recent:D:\\Jobs\\Promo","kind":"menu","name":"Open Promo","matchName":"103","detail":"Recent production"})"},
        {A, {"D:\\Jobs\\Promo", "File", std::nullopt, 103}, nullptr},
        {P, {"C:\\notes.txt", "File", std::nullopt, 104}, nullptr},
        {P, {"C:\\", "File", std::nullopt, 105}, nullptr},
    };
    for (const auto& c : cases) {
        auto item = make_menu_item(c.entry, menu_id_prefix(c.app), c.app);
        if (!c.item) {
            EXPECT_FALSE(item) << c.entry.label;
            continue;
        }
        ASSERT_TRUE(item) << c.entry.label;
        EXPECT_EQ(write_catalog_item(*item), parse_json(c.item).value()) << c.entry.label;
    }
}

#ifndef _WIN32
namespace stand_in = zilk::platform::stand_in;

namespace {
stand_in::MenuItemRecord cmd(std::u16string text, std::uint32_t id) {
    return {std::move(text), id, {}};
}
stand_in::MenuItemRecord sub(std::u16string text, std::vector<stand_in::MenuItemRecord> items) {
    return {std::move(text), 0, std::move(items)};
}
std::vector<std::string> ids(const std::vector<CatalogItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        out.push_back(item.id + " " + item.name);
    }
    return out;
}
} // namespace

TEST(HostMenus, TheStandInHostMenuBar) {
    stand_in::reset_desktop();
    auto window = stand_in::add_host_window("premiere").value();
    EXPECT_THAT(ids(read_host_menus(HostApp::Premiere, window)),
                testing::ElementsAre("menu:101 Open Project…",
                                     "menu:recent:C:\\Projects\\Film.prproj Open Film",
                                     "menu:201 Undo", "menu:301 Workspaces: Editing"));
    EXPECT_TRUE(read_host_menus(HostApp::Premiere, platform::Window{}).empty());
    EXPECT_FALSE(stand_in::add_host_window("notepad"));
    stand_in::reset_desktop();
}

TEST(HostMenus, WalkSkipsEmptyAndIdlessItemsAndStopsFiveLevelsDown) {
    stand_in::reset_desktop();
    // Six nested submenus below the bar: the sixth level's item is not listed.
    stand_in::MenuItemRecord deep = cmd(u"L6 item", 60);
    for (int level = 6; level >= 1; --level) {
        std::vector<stand_in::MenuItemRecord> items{
            cmd(u"L" + std::u16string(1, u'0' + level - 1) + u" item",
                static_cast<std::uint32_t>(level * 10 - 10 + 1))};
        items.push_back(std::move(deep));
        deep = sub(u"S" + std::u16string(1, u'0' + level), std::move(items));
    }
    std::u16string broken = u"Bad \xD800 text";
    stand_in::WindowRecord record;
    record.menu = {cmd(u"", 1),      cmd(u"&", 2),
                   cmd(u"No id", 0), cmd(u"Bad id", 0xFFFFFFFF),
                   cmd(broken, 3),   sub(u"", {cmd(u"Hidden", 4)}),
                   std::move(deep)};
    auto window = stand_in::add_window(record);
    std::vector<std::string> path;
    std::vector<MenuEntry> entries;
    walk_host_menu(platform::window_menu(window), path, entries);
    std::vector<std::string> seen;
    for (const auto& entry : entries) {
        seen.push_back(entry.label + " @" + entry.path);
    }
    EXPECT_THAT(seen,
                testing::ElementsAre("Bad \xEF\xBF\xBD text @", "L0 item @S1",
                                     "L1 item @S1 \u203a S2", "L2 item @S1 \u203a S2 \u203a S3",
                                     "L3 item @S1 \u203a S2 \u203a S3 \u203a S4",
                                     "L4 item @S1 \u203a S2 \u203a S3 \u203a S4 \u203a S5"));
    stand_in::reset_desktop();
}
#endif
