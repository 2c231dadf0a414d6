// The runtime search over the system's registry.
#include "platform/win32/wide.hpp"
#include "shell/web_view_runtime.hpp"

#include <windows.h>

namespace zilk::shell {

namespace {
std::optional<std::string> read_string(RegistryRoot root, std::string_view key,
                                       std::string_view name) {
    HKEY hive = root == RegistryRoot::local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    std::wstring wkey = platform::widen(key), wname = platform::widen(name);
    DWORD size = 0;
    if (RegGetValueW(hive, wkey.c_str(), wname.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(hive, wkey.c_str(), wname.c_str(), RRF_RT_REG_SZ, nullptr, value.data(),
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(wcslen(value.c_str()));
    return platform::narrow(value);
}
} // namespace

std::optional<WebViewRuntime> installed_web_view_runtime() {
    return find_web_view_runtime(read_string);
}

} // namespace zilk::shell
