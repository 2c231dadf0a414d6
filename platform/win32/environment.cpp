#include "platform/environment.hpp"
#include "base/files.hpp"
#include "platform/win32/wide.hpp"

#include <windows.h>

namespace zilk::platform {

std::optional<std::string> environment_variable(std::string_view name) {
    std::wstring wname = widen(name);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        return std::nullopt;
    }
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return narrow(value);
}

void set_environment_variable(std::string_view name, std::optional<std::string_view> value) {
    std::wstring wvalue = value ? widen(*value) : std::wstring();
    SetEnvironmentVariableW(widen(name).c_str(), value ? wvalue.c_str() : nullptr);
}

std::filesystem::path local_app_data_folder() {
    auto v = environment_variable("LOCALAPPDATA");
    return v ? path_from_utf8(*v) : std::filesystem::path(".");
}

} // namespace zilk::platform
