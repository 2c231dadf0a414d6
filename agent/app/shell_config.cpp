#include "agent/app/shell_config.hpp"

#include "base/version.hpp"

#include <string>
#include <vector>

namespace zilk::app {

shell::ShellContext generated_context() {
    shell::ShellContext context;
    context.product_name = "ZILK Agent";
    context.version = product_version;
    context.identifier = "zilk.agent.dev";
    context.content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'";
    context.pages = carried_pages();
    context.default_window_icon = platform::load_default_window_icon();
    context.package = {
        .name = "ZILK Agent",
        .version = std::string(product_version),
        .authors = "",
        .description = "Zilk agent: the helper app shared by every Zilk product",
        .package_name = "zilk-agent",
    };
    // The shell's default set for every window the agent may make, and for `access`, which is
    // never made.
    std::vector<std::string> windows{"access"};
    for (const shell::CarriedWindow& window : carried_windows()) {
        windows.emplace_back(window.label);
    }
    context.permissions = shell::default_permission_table(windows);
    return context;
}

} // namespace zilk::app
