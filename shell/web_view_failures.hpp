#pragma once
// What the system web view's reports of trouble mean for the pages it shows: a navigation that
// ended without success, and a process of the browser that failed. The numbers are the
// runtime's documented COREWEBVIEW2_WEB_ERROR_STATUS and COREWEBVIEW2_PROCESS_FAILED_KIND.
#include <optional>
#include <string>
#include <string_view>

namespace zilk::shell {

// Why a navigation that ended without success leaves its page unshown; none for one that was
// only cancelled, since the navigation that took its place reports for itself.
std::optional<std::string> navigation_failure(int web_error_status);

// How far a failed process reaches: not at all (the runtime recovers by itself), the page whose
// web view reported it, or every page of that web view's environment (the browser process is
// gone, and the environment with it).
enum class ProcessFailureReach { none, page, environment };

struct ProcessFailure {
    ProcessFailureReach reach = ProcessFailureReach::none;
    std::string reason; // for the pages it reaches
};

ProcessFailure process_failure(int kind);

// Whether a page hangs, for its log line. The web view reports the page's process as
// unresponsive again every few seconds for as long as it hangs, and says nothing when it
// answers again; so a hang is logged at its first report and lasts until the page shows it
// answers (a message from it, a completed navigation) or its process ends. One per page.
class PageHang {
public:
    // For a process failure of `kind` reported for the page labelled `label`: the line to log
    // when it starts a hang, none otherwise.
    std::optional<std::string> process_failed(std::string_view label, int kind);
    // The page sent a message or completed a navigation: a later report is a new hang.
    void answered() { hanging_ = false; }

private:
    bool hanging_ = false;
};

} // namespace zilk::shell
