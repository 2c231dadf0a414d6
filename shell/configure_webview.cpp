#include "shell/configure_webview.hpp"

#include "platform/log.hpp"

namespace zilk::shell {

std::string browser_shortcuts_line(const std::string& label, const Result<bool>& still_on) {
    if (!still_on) {
        return label + ": browser shortcuts stay on: " + platform::log_text(still_on.error());
    }
    return label + (*still_on ? ": browser shortcuts stay on" : ": browser shortcuts off");
}

void configure_webview(const shell::Window& window) {
    const std::string label = window.label();
    auto handed = window.turn_off_browser_shortcuts([label](Result<bool> still_on) {
        platform::write_log_line(browser_shortcuts_line(label, still_on));
    });
    if (!handed) {
        platform::write_log_line(label +
                                 ": browser keys stay on: " + platform::log_text(handed.error()));
    }
}

} // namespace zilk::shell
