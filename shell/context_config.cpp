#include "shell/context_config.hpp"

#include "shell/page_server.hpp"
#include "shell/permissions.hpp"

namespace zilk::shell {

ShellConfig config_from_context(std::shared_ptr<const ShellContext> context) {
    ShellConfig config;
    config.product_name = context->product_name;
    config.version = context->version;
    config.identifier = context->identifier;
    config.serve_page = [context](const PageRequest& request) {
        auto page = serve_page_request(*context, request.path);
        return PageResponse{page.status, std::move(page.content_type),
                            std::move(page.content_security_policy), std::move(page.body)};
    };
    config.allow_shell_command = [context](const std::string& command, const std::string& label) {
        return check_page_command(context->permissions, command, label, PageOrigin::own)
            .has_value();
    };
    if (const auto& icon = context->default_window_icon) {
        config.default_icon = Image{static_cast<std::uint32_t>(icon->width),
                                    static_cast<std::uint32_t>(icon->height), icon->rgba};
    }
    return config;
}

} // namespace zilk::shell
