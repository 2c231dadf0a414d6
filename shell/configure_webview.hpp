#pragma once
// Turning the web view's browser shortcut keys off in one of the program's windows (find, print,
// reload, zoom, developer tools), so that they neither act on the page nor reach the browser.
#include "shell/app.hpp"

#include <string>

namespace zilk::shell {

// Returns at once; the work is done on the main thread once the window's web view exists, and
// the outcome is logged under the window's label.
void configure_webview(const shell::Window& window);

// The log line for the outcome: the setting as read back (true: still on), or the error.
std::string browser_shortcuts_line(const std::string& label, const Result<bool>& still_on);

} // namespace zilk::shell
