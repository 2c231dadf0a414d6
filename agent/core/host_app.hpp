#pragma once
// The host applications that the plug-ins run in.
#include <string_view>

namespace zilk::core {

enum class HostApp { Premiere, AfterEffects };

// The name shown to the user and written in log lines: "Premiere" or "After Effects".
constexpr std::string_view host_app_name(HostApp app) {
    return app == HostApp::Premiere ? "Premiere" : "After Effects";
}

// The code that names the host to the plug-ins and pages: "ppro" or "aeft".
constexpr std::string_view host_app_code(HostApp app) {
    return app == HostApp::Premiere ? "ppro" : "aeft";
}

} // namespace zilk::core
