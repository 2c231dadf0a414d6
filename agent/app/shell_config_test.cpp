#include "agent/app/shell_config.hpp"
#include "base/files.hpp"
#include "base/version.hpp"
#include "shell/page_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zilk;

TEST(ShellConfig, IdentityPolicyAndPermissions) {
    const shell::ShellContext context = app::generated_context();
    EXPECT_EQ(context.product_name, "ZILK Agent");
    EXPECT_EQ(context.version, product_version);
    EXPECT_EQ(context.identifier, "zilk.agent.dev");
    EXPECT_EQ(context.content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'");
    EXPECT_EQ(context.package.package_name, "zilk-agent");
    EXPECT_EQ(context.package.description,
              "Zilk agent: the helper app shared by every Zilk product");
    for (auto window : {"bar", "settings", "toast"}) {
        EXPECT_TRUE(shell::check_page_command(context.permissions, shell::event_listen, window,
                                              shell::PageOrigin::own));
    }
}

TEST(ShellConfig, CarriesTheFontWithItsLicence) {
    const shell::ShellContext context = app::generated_context();
    std::string root = std::getenv("ZILK_SOURCE_DIR") ? std::getenv("ZILK_SOURCE_DIR") : ".";
    struct Case {
        const char* path;
        const char* type;
    };
    for (auto c :
         {Case{"/fonts/inter.woff2", "application/font-woff"}, Case{"/fonts/inter.css", "text/css"},
          Case{"/fonts/Inter-OFL.txt", "text/plain"}}) {
        SCOPED_TRACE(c.path);
        auto r = shell::serve_page_request(context, c.path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.content_type, c.type);
        EXPECT_EQ(r.body, read_file(path_from_utf8(root + "/agent/web" + c.path)).value());
        EXPECT_FALSE(r.content_security_policy);
    }
    EXPECT_NE(shell::serve_page_request(context, "/fonts/Inter-OFL.txt")
                  .body.find("SIL OPEN FONT LICENSE Version 1.1"),
              std::string::npos);
    // Every carried script, and nothing else, has its hash in the policy.
    size_t scripts = 0;
    for (const auto& file : context.pages.files) {
        scripts += file.path.ends_with(".js");
    }
    EXPECT_EQ(context.pages.script_hashes.size(), scripts);
}
