#include "agent/app/product.hpp"

#include "agent/app/commands.hpp"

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
    // The names in the agent's one command table, each once, with these products installed.
    auto commands_of = [](const std::vector<std::string>& installed) {
        std::set<std::string> names;
        auto table = agent_command_table(installed_products(installed));
        for (const auto& command : table->commands()) {
            EXPECT_TRUE(names.emplace(command.name).second) << command.name;
        }
        return names;
    };
    const char* launcher_commands[] = {"launcher_catalog", "get_index",  "bar_execute",
                                       "toast_place",      "bar_resize", "mcp_set_enabled"};
    for (const auto& installed : {std::vector<std::string>{}, {"zilk.watcher"}}) {
        auto names = commands_of(installed);
        // The core's, the hotkeys' and the updater's are there whatever is installed.
        for (const char* command : {"settings_get", "hotkeys_bound", "update_install"}) {
            EXPECT_TRUE(names.contains(command)) << command;
        }
        for (const char* command : launcher_commands) {
            EXPECT_FALSE(names.contains(command)) << command;
        }
    }
    auto with_launcher = commands_of({"zilk.watcher", "zilk.launcher"});
    for (const char* command : launcher_commands) {
        EXPECT_TRUE(with_launcher.contains(command)) << command;
    }
}
