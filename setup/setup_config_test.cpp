#include "setup/setup_config.hpp"

#include <gtest/gtest.h>

namespace zilk::setup {
namespace {

TEST(SetupConfig, ShippedDescription) {
    auto config = parse_setup_config(carried_description());
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->name, "ZILK Launcher");
    EXPECT_EQ(config->app_id, "{A7E2D915-6B3F-4C08-9D71-E5F0B2C8A634}");
    EXPECT_FALSE(config->launch);
    EXPECT_EQ(config->hosts, (std::vector<std::string>{"Adobe Premiere Pro.exe", "AfterFX.exe"}));
    ASSERT_EQ(config->apps.size(), 2u);
    EXPECT_EQ(config->apps[0].id, "premiere");
    EXPECT_EQ(config->apps[0].keys, (std::vector<std::string>{"PPRO", "PPROBETA"}));
    EXPECT_EQ(config->apps[0].min, "23.0");
    EXPECT_EQ(config->apps[1].id, "aftereffects");
    EXPECT_EQ(config->apps[1].name, "After Effects");
    EXPECT_EQ(config->apps[1].exes,
              (std::vector<std::string>{"Support Files\\AfterFX.exe",
                                        "Support Files\\AfterFX (Beta).exe"}));
}

TEST(SetupConfig, OptionalKeysAndKeysForThePageOnly) {
    auto config = parse_setup_config(
        R"({"name":"N","appId":"{X}","launch":null,"version":"2.0","steps":[{"id":1}],)"
        R"("apps":[{"id":"a","name":"A","keys":["K"],"min":"1","extra":{}}]})");
    ASSERT_TRUE(config) << config.error();
    EXPECT_FALSE(config->launch);
    EXPECT_TRUE(config->hosts.empty());
    ASSERT_EQ(config->apps.size(), 1u);
    EXPECT_TRUE(config->apps[0].exes.empty());

    auto bare = parse_setup_config(R"({"name":"N","appId":"{X}","launch":"n.exe"})");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->launch, "n.exe");
    EXPECT_TRUE(bare->apps.empty());
}

TEST(SetupConfig, FaultyDescriptionsAreRefusedNamingTheRecord) {
    struct Case {
        const char* text;
        const char* names;
    };
    const Case cases[] = {
        {R"({"appId":"{X}"})", "struct Config"},
        {R"({"name":"N"})", "struct Config"},
        {R"({"name":3,"appId":"{X}"})", "struct Config"},
        {R"({"name":"N","appId":"{X}","hosts":"x"})", "struct Config"},
        {R"({"name":"N","appId":"{X}","launch":false})", "struct Config"},
        {R"({"name":"N","appId":"{X}","apps":[{"id":"a","name":"A","keys":["K"]}]})",
         "struct AppSpec"},
        {R"({"name":"N","appId":"{X}","apps":[{"id":"a","name":"A","min":"1"}]})",
         "struct AppSpec"},
        {R"({"name":"N","appId":"{X}","apps":[{"id":"a","name":"A","keys":[1],"min":"1"}]})",
         "struct AppSpec"},
        {R"({"name":"N","appId":"{X}","apps":[7]})", "struct AppSpec"},
        {R"([])", "struct Config"},
        {R"({"name":"N",)", ""},
    };
    for (const auto& c : cases) {
        auto config = parse_setup_config(c.text);
        ASSERT_FALSE(config) << c.text;
        EXPECT_TRUE(config.error().starts_with("setup config: ")) << config.error();
        EXPECT_NE(config.error().find(c.names), std::string::npos) << config.error();
    }
}

} // namespace
} // namespace zilk::setup
