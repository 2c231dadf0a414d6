// The runtime search over the stand-in registry, which keeps every key in one file.
#include "platform/registry.hpp"
#include "shell/web_view_runtime.hpp"

namespace zilk::shell {

std::optional<WebViewRuntime> installed_web_view_runtime() {
    return find_web_view_runtime(
        [](RegistryRoot root, std::string_view key, std::string_view name) {
            std::string stored = root == RegistryRoot::local_machine ? "HKEY_LOCAL_MACHINE\\" : "";
            stored += key;
            return platform::read_registry_string(stored, name);
        });
}

} // namespace zilk::shell
