#include "platform/environment.hpp"
#include "base/files.hpp"
#include "platform/win32/wide.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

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

std::optional<std::filesystem::path> documents_folder() {
    PWSTR path = nullptr;
    HRESULT result = SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path);
    std::optional<std::filesystem::path> folder;
    if (SUCCEEDED(result) && path) {
        folder = std::filesystem::path(path);
    }
    CoTaskMemFree(path);
    return folder;
}

std::optional<std::filesystem::path> roaming_folder() {
    if (auto v = environment_variable("APPDATA"); v && !v->empty()) {
        return path_from_utf8(*v);
    }
    return std::nullopt;
}

std::filesystem::path local_app_data_folder() {
    auto v = environment_variable("LOCALAPPDATA");
    return v ? path_from_utf8(*v) : std::filesystem::path(".");
}

} // namespace zilk::platform
