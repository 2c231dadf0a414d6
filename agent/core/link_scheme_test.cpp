#include "agent/core/link_scheme.hpp"
#include "base/files.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/test_data_folder.hpp"

#include <gtest/gtest.h>

using namespace zilk;

TEST(LinkScheme, LaunchLinkIsTheFirstArgumentWithTheScheme) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> link;
    } cases[] = {
        {{"zilk", "--stay", "zilk://a", "zilk://b"}, "zilk://a"},
        {{"zilk", "zilk://update?pid=zilk.agent"}, "zilk://update?pid=zilk.agent"},
        {{"zilk", "ZILK://start", "zilk:/start", "zilk:"}, std::nullopt},
        {{"zilk://start"}, std::nullopt}, // the program's own path is never a link
        {{"zilk", "zilk://"}, "zilk://"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::find_launch_link(c.args), c.link) << c.args.back();
    }
}

TEST(LinkScheme, QuitLinksArePrefixMatches) {
    for (auto link : {"zilk://quit", "zilk://quit/", "zilk://quitnow", "zilk://quit?x=1"}) {
        EXPECT_TRUE(core::is_quit_link(link)) << link;
    }
    for (auto link : {"zilk://QUIT", "zilk://qui", "zilk:///quit", "zilk://zilk://quit"}) {
        EXPECT_FALSE(core::is_quit_link(link)) << link;
    }
}

TEST(LinkScheme, RegistrationWritesTheThreeValues) {
    test::DataFolderScope scope;
    core::register_link_scheme();
    std::string exe = platform::current_executable_path();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(platform::read_registry_string("Software\\Classes\\zilk", ""), "URL:Zilk");
    EXPECT_EQ(platform::read_registry_string("Software\\Classes\\zilk", "URL Protocol"), "");
    EXPECT_EQ(platform::read_registry_string("Software\\Classes\\zilk\\shell\\open\\command", ""),
              "\"" + exe + "\" \"%1\"");
}

#ifndef _WIN32
TEST(LinkScheme, AFailedWriteIsLoggedOnce) {
    test::DataFolderScope log_scope;
    platform::open_agent_log({});
    auto log = log_scope.data_folder() / "logs" / "agent.log";
    {
        // The stand-in registry cannot be saved where the data folder is a file.
        test::DataFolderScope broken;
        ASSERT_TRUE(write_file(broken.data_folder(), ""));
        core::register_link_scheme();
    }
    auto text = read_file(log).value_or("");
    platform::close_agent_log_for_tests();
    auto first = text.find("hosts: could not register the zilk:// link\n");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("hosts: could not register", first + 1), std::string::npos) << text;
}
#endif
