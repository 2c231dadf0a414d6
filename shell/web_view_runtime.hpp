#pragma once
// Finding the installed system web view runtime. Its updater keeps the version (`pv`) and the
// install folder (`location`) under its client key, per machine or per user; a version that is
// empty or "0.0.0.0" is what an uninstall leaves behind and counts as none.
#include "base/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zilk::shell {

enum class RegistryRoot { local_machine, current_user };

struct RegistryPlace {
    RegistryRoot root;
    std::string_view key;
};

// Where the version is looked up, in this order.
inline constexpr RegistryPlace web_view_runtime_places[] = {
    {RegistryRoot::local_machine, "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"
                                  "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
    {RegistryRoot::current_user,
     "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
};

// Reads one string value; nothing when the key or value is missing or cannot be read.
using RegistryReader = std::function<std::optional<std::string>(
    RegistryRoot root, std::string_view key, std::string_view name)>;

struct WebViewRuntime {
    std::string version;
    std::string location; // the install folder; empty when the registry names none
    RegistryRoot root = RegistryRoot::local_machine; // where it was found
};

// The runtime at the first place whose version counts; the later place is not read then.
std::optional<WebViewRuntime> find_web_view_runtime(const RegistryReader& read);

// The runtime's web view library inside its install folder, in Windows form.
Result<std::string> web_view_library_path(const WebViewRuntime& runtime);

// The same search over this machine's registry (the stand-in keeps the machine's keys under
// names that begin with "HKEY_LOCAL_MACHINE\").
std::optional<WebViewRuntime> installed_web_view_runtime();

} // namespace zilk::shell
