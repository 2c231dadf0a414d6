#pragma once
// What the system web view's reports of trouble mean for the pages it shows: a navigation that
// ended without success, and a process of the browser that failed. The numbers are the
// runtime's documented COREWEBVIEW2_WEB_ERROR_STATUS and COREWEBVIEW2_PROCESS_FAILED_KIND.
#include <optional>
#include <string>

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

} // namespace zilk::shell
