#include "agent/app/product.hpp"

#include <gtest/gtest.h>
#include <set>

using namespace zilk;
using namespace zilk::app;

namespace {

std::vector<std::string> ids_of(const std::vector<std::unique_ptr<Product>>& products) {
    std::vector<std::string> ids;
    for (const auto& product : products) {
        ids.emplace_back(product->id());
    }
    return ids;
}

} // namespace

TEST(Products, OnlyTheInstalledOnesAreMadeLauncherFirst) {
    using Ids = std::vector<std::string>;
    const std::pair<Ids, Ids> cases[] = {
        {{}, {}},
        {{"zilk.watcher"}, {"zilk.watcher"}},
        {{"zilk.launcher"}, {"zilk.launcher"}},
        {{"zilk.watcher", "zilk.other", "zilk.launcher"}, {"zilk.launcher", "zilk.watcher"}},
        {{"zilk.Launcher", "launcher"}, {}},
    };
    for (const auto& [installed, made] : cases) {
        EXPECT_EQ(ids_of(installed_products(installed)), made) << testing::PrintToString(installed);
    }
}

TEST(Products, AProductNotInstalledOffersNoPageCommand) {
    auto commands_of = [](const std::vector<std::string>& installed) {
        std::set<std::string> names;
        for (const auto& product : installed_products(installed)) {
            for (const auto& command : product->page_commands()) {
                EXPECT_TRUE(names.emplace(command.name).second) << command.name;
            }
        }
        return names;
    };
    EXPECT_EQ(commands_of({"zilk.watcher"}), std::set<std::string>{});
    auto with_launcher = commands_of({"zilk.watcher", "zilk.launcher"});
    for (const char* command : {"launcher_catalog", "get_index", "bar_execute", "toast_place",
                                "bar_resize", "mcp_set_enabled"}) {
        EXPECT_TRUE(with_launcher.contains(command)) << command;
    }
    EXPECT_FALSE(with_launcher.contains("settings_get"));
}
