#include "platform/environment.hpp"
#include "base/files.hpp"

#include <cstdlib>

namespace zilk::platform {

std::optional<std::string> environment_variable(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) {
        return std::nullopt;
    }
    return std::string(v);
}

void set_environment_variable(std::string_view name, std::optional<std::string_view> value) {
    if (value) {
        setenv(std::string(name).c_str(), std::string(*value).c_str(), 1);
    } else {
        unsetenv(std::string(name).c_str());
    }
}

std::optional<std::filesystem::path> documents_folder() {
    if (auto v = environment_variable("ZILK_STAND_IN_DOCUMENTS"); v && !v->empty()) {
        return path_from_utf8(*v);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> roaming_folder() {
    if (auto v = environment_variable("APPDATA"); v && !v->empty()) {
        return path_from_utf8(*v);
    }
    return std::nullopt;
}

std::filesystem::path local_app_data_folder() {
    if (auto v = environment_variable("LOCALAPPDATA"); v && !v->empty()) {
        return path_from_utf8(*v);
    }
    if (auto v = environment_variable("XDG_DATA_HOME"); v && !v->empty()) {
        return path_from_utf8(*v);
    }
    auto home = environment_variable("HOME").value_or(".");
    return path_from_utf8(home) / ".local" / "share";
}

} // namespace zilk::platform
