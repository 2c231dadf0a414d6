#include "setup/passthrough.hpp"

#include <gtest/gtest.h>

namespace zilk::setup {
namespace {

TEST(SetupEntry, SilentSwitchesInAnyLetterCaseAndPlace) {
    const std::pair<const char*, bool> cases[] = {
        {"/SILENT", true},     {"/silent", true},     {"/Silent", true},
        {"/VERYSILENT", true}, {"/verySilent", true}, {"/SILENT=1", false},
        {"-silent", false},    {"VERYSILENT", false}, {"/SUPPRESSMSGBOXES", false},
        {" /SILENT", false},
    };
    for (const auto& [argument, silent] : cases) {
        EXPECT_EQ(is_silent_switch(argument), silent) << argument;
    }
    EXPECT_TRUE(asks_for_silent_install({"/LOG=x", "/NORESTART", "/verysilent"}));
    EXPECT_FALSE(asks_for_silent_install({"--update", "/SP-"}));
}

TEST(SetupEntry, WebViewRuntimeByItsVersionValue) {
    struct Case {
        std::optional<std::string> machine;
        std::optional<std::string> user;
        bool installed;
        int reads;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, 2},
        {"", "", false, 2},
        {"0.0.0.0", std::nullopt, false, 2},
        {"0.0.0.0", "121.0.2277.83", true, 2},
        {"121.0.2277.83", std::nullopt, true, 1}, // the user's place is not read
        {std::nullopt, "1", true, 2},
    };
    for (const auto& c : cases) {
        int reads = 0;
        auto read = [&](bool machine, std::string_view key, std::string_view name) {
            ++reads;
            EXPECT_EQ(name, "pv");
            EXPECT_EQ(key, machine ? "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"
                                     "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
                                   : "Software\\Microsoft\\EdgeUpdate\\Clients\\"
                                     "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}");
            return machine ? c.machine : c.user;
        };
        EXPECT_EQ(web_view_runtime_installed(read), c.installed)
            << c.machine.value_or("-") << " " << c.user.value_or("-");
        EXPECT_EQ(reads, c.reads);
    }
}

} // namespace
} // namespace zilk::setup
