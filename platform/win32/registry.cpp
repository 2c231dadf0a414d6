#include "platform/registry.hpp"
#include "platform/win32/wide.hpp"

#include <windows.h>

#include <algorithm>

namespace zilk::platform {

Result<void> set_registry_string(std::string_view subkey, std::string_view name,
                                 std::string_view value) {
    std::wstring data = widen(value);
    LSTATUS rc = RegSetKeyValueW(HKEY_CURRENT_USER, widen(subkey).c_str(),
                                 name.empty() ? nullptr : widen(name).c_str(), REG_SZ, data.c_str(),
                                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) {
        return fail(system_error_text(static_cast<unsigned long>(rc)));
    }
    return {};
}

Result<bool> delete_registry_value(std::string_view subkey, std::string_view name) {
    LSTATUS rc = RegDeleteKeyValueW(HKEY_CURRENT_USER, widen(subkey).c_str(), widen(name).c_str());
    if (rc == ERROR_SUCCESS) {
        return true;
    }
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) {
        return false;
    }
    return fail(system_error_text(static_cast<unsigned long>(rc)));
}

std::optional<std::string> read_registry_string(std::string_view subkey, std::string_view name) {
    std::wstring wkey = widen(subkey), wname = widen(name);
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, wkey.c_str(), wname.c_str(), RRF_RT_REG_SZ, nullptr,
                     nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, wkey.c_str(), wname.c_str(), RRF_RT_REG_SZ, nullptr,
                     value.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(wcslen(value.c_str()));
    return narrow(value);
}

} // namespace zilk::platform

namespace zilk::platform {

namespace {
HKEY root_key(RegistryRoot root) {
    return root == RegistryRoot::local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}
} // namespace

std::optional<std::string> read_registry_string(RegistryRoot root, std::string_view subkey,
                                                std::string_view name) {
    std::wstring wkey = widen(subkey), wname = widen(name);
    wchar_t buffer[260] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueW(root_key(root), wkey.c_str(), wname.c_str(), RRF_RT_REG_SZ, nullptr, buffer,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    size_t units = size / sizeof(wchar_t);
    if (units > 0) {
        --units; // the terminating NUL
    }
    return narrow(std::wstring_view(buffer, std::min<size_t>(units, 259)));
}

std::optional<std::vector<std::string>> registry_subkeys(RegistryRoot root,
                                                         std::string_view subkey) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root_key(root), widen(subkey).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {}; // the system's limit for a key name, NUL included
        DWORD length = 256;
        LSTATUS rc = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) { // ERROR_NO_MORE_ITEMS at the end
            break;
        }
        names.push_back(narrow(std::wstring_view(name, length)));
    }
    RegCloseKey(key);
    return names;
}

} // namespace zilk::platform
