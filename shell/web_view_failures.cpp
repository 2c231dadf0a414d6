#include "shell/web_view_failures.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zilk::shell {

namespace {

constexpr int operation_canceled = 14;

// COREWEBVIEW2_WEB_ERROR_STATUS, in the order of its values.
constexpr std::array<std::string_view, 19> web_error_names = {
    "unknown error",
    "the certificate's common name is incorrect",
    "the certificate has expired",
    "the client certificate contains errors",
    "the certificate was revoked",
    "the certificate is not valid",
    "the server cannot be reached",
    "timed out",
    "the server's answer is not valid HTTP",
    "the connection was aborted",
    "the connection was reset",
    "disconnected",
    "cannot connect",
    "the host name cannot be resolved",
    "the navigation was cancelled",
    "the redirection failed",
    "unexpected error",
    "credentials are needed",
    "proxy credentials are needed",
};

enum ProcessFailedKind {
    browser_process_exited = 0,
    render_process_exited = 1,
    render_process_unresponsive = 2,
};

} // namespace

std::optional<std::string> navigation_failure(int web_error_status) {
    if (web_error_status == operation_canceled) {
        return std::nullopt;
    }
    std::string reason = "the page did not load: ";
    if (web_error_status >= 0 && static_cast<size_t>(web_error_status) < web_error_names.size()) {
        return reason + std::string(web_error_names[static_cast<size_t>(web_error_status)]);
    }
    return reason + "web error " + std::to_string(web_error_status);
}

ProcessFailure process_failure(int kind) {
    switch (kind) {
    case browser_process_exited:
        return {ProcessFailureReach::environment, "the web view's browser process ended"};
    case render_process_exited:
        return {ProcessFailureReach::page, "the page's process ended"};
    default:
        // An unresponsive page is reported again until it answers (`PageHang` logs it); a
        // subframe's, the GPU's or a helper's process is made again by the runtime itself.
        return {};
    }
}

std::optional<std::string> PageHang::process_failed(std::string_view label, int kind) {
    switch (kind) {
    case render_process_unresponsive:
        if (std::exchange(hanging_, true)) {
            return std::nullopt;
        }
        return std::string(label) + ": the page is not responding";
    case browser_process_exited:
    case render_process_exited:
        // The hanging process is gone; whatever runs the page next starts afresh.
        hanging_ = false;
        return std::nullopt;
    default:
        return std::nullopt; // another process's trouble leaves the page's own as it was
    }
}

} // namespace zilk::shell
