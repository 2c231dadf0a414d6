#include "setup/setup_window.hpp"

#include "base/files.hpp"
#include "shell/page_server.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace zilk::setup {
namespace {

TEST(SetupWindow, IdentityPolicyAndPermissions) {
    const shell::ShellContext context = setup_context();
    EXPECT_EQ(context.product_name, "ZILK Launcher Setup");
    EXPECT_EQ(context.version, "1.4.6");
    EXPECT_EQ(context.identifier, "dev.zilk.setup");
    EXPECT_EQ(context.content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
    EXPECT_EQ(context.package.description,
              "ZILK Setup: the installer window every ZILK product ships in");
    EXPECT_TRUE(shell::check_page_command(context.permissions, shell::event_listen, "setup",
                                          shell::PageOrigin::own));
    for (auto [window, origin] :
         {std::pair{"bar", shell::PageOrigin::own}, std::pair{"setup", shell::PageOrigin::other}}) {
        EXPECT_FALSE(
            shell::check_page_command(context.permissions, shell::event_listen, window, origin))
            << window;
    }
}

TEST(SetupWindow, CarriesThePageItsScriptStyleAndFont) {
    const shell::ShellContext context = setup_context();
    std::string root = std::getenv("ZILK_SOURCE_DIR") ? std::getenv("ZILK_SOURCE_DIR") : ".";
    struct Case {
        const char* path;
        const char* type;
        bool policy;
    };
    for (auto c :
         {Case{"/index.html", "text/html", true}, Case{"/main.js", "text/javascript", false},
          Case{"/style.css", "text/css", false}, Case{"/fonts/inter.css", "text/css", false},
          Case{"/fonts/inter.woff2", "application/font-woff", false},
          Case{"/fonts/Inter-OFL.txt", "text/plain", false}}) {
        SCOPED_TRACE(c.path);
        auto r = shell::serve_page_request(context, c.path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.content_type, c.type);
        EXPECT_EQ(r.body, read_file(path_from_utf8(root + "/setup/web" + c.path)).value());
        EXPECT_EQ(r.content_security_policy.has_value(), c.policy);
    }
}

TEST(SetupWindow, HiddenUndecoratedFixedSizeAndCentred) {
    SteadyClock clock;
    SetupTemp temp("unused", {}, clock);
    SetupState state{parse_setup_config(carried_description()).value(),
                     "",
                     {},
                     temp,
                     1,
                     clock,
                     system_registry()};
    state.config.name = "ZILK Other";
    auto options = setup_window_options(state);
    EXPECT_EQ(options.label, "setup");
    EXPECT_EQ(options.page, "index.html");
    EXPECT_EQ(options.title, "ZILK Other Setup");
    EXPECT_EQ(options.width, 560);
    EXPECT_EQ(options.height, 448);
    EXPECT_FALSE(options.resizable);
    EXPECT_FALSE(options.visible);
    EXPECT_FALSE(options.decorations);
    EXPECT_TRUE(options.center);
}

} // namespace
} // namespace zilk::setup
