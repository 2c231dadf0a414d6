#include "agent/core/configure_webview.hpp"

#include "agent/core/log.hpp"

namespace zilk::core {

std::string browser_shortcuts_line(const std::string& label, const Result<bool>& still_on) {
    if (!still_on) {
        return label + ": browser shortcuts stay on: " + still_on.error();
    }
    return label + (*still_on ? ": browser shortcuts stay on" : ": browser shortcuts off");
}

void configure_webview(const shell::Window& window) {
    const std::string label = window.label();
    auto handed = window.turn_off_browser_shortcuts([label](Result<bool> still_on) {
        write_log_line(browser_shortcuts_line(label, still_on));
    });
    if (!handed) {
        write_log_line(label + ": browser keys stay on: " + handed.error());
    }
}

} // namespace zilk::core
