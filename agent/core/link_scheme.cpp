#include "agent/core/link_scheme.hpp"

#include "platform/log.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"

namespace zilk::core {

bool set_registry_string(std::string_view key, std::optional<std::string_view> name,
                         std::string_view data) {
    return platform::set_registry_string(key, name.value_or(""), data).has_value();
}

void register_link_scheme() {
    std::string exe = platform::current_executable_path();
    if (exe.empty()) {
        return;
    }
    std::string command = "\"" + exe + "\" \"%1\"";
    bool ok =
        set_registry_string("Software\\Classes\\zilk", std::nullopt, "URL:Zilk") &&
        set_registry_string("Software\\Classes\\zilk", "URL Protocol", "") &&
        set_registry_string("Software\\Classes\\zilk\\shell\\open\\command", std::nullopt, command);
    if (!ok) {
        platform::write_log_line("hosts: could not register the zilk:// link");
    }
}

std::optional<std::string> find_launch_link(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i].starts_with("zilk://")) {
            return args[i];
        }
    }
    return std::nullopt;
}

bool is_quit_link(std::string_view link) {
    return link.starts_with("zilk://quit");
}

} // namespace zilk::core
