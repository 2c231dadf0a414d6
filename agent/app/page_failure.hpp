#pragma once
// What the agent does with a window whose page turns out not to show, or shows no more, after
// the window was made: the shell reports it (`App::set_page_failure_handler`) in the words of a
// window that could not be made ("cannot show the page: ...").
#include "shell/app.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zilk::app {

enum class PageFailureStep { close_window, make_again, end_agent };

// The settings window (any window but the Launcher's) is closed again: the user opens it anew.
// The Launcher's bar and toast are made at start-up and kept for the agent's whole run. A page
// of theirs that never loaded ends the agent as a failed start does: the runtime cannot show
// it. One that had loaded fails under a running agent (its browser ended): its window is made
// again, once in the agent's run, and a failure after that ends the agent.
PageFailureStep page_failure_step(std::string_view label, bool page_loaded, bool made_again_before);

// The line that logs a step, with the error in the log's text form; none for ending the agent,
// which the entry logs as a failed start.
std::optional<std::string> page_failure_line(PageFailureStep step, std::string_view label,
                                             std::string_view error);

// Carries the step out and logs it. Main thread. The error that ends the agent is kept for the
// entry, which reports it as a failed start.
class PageFailures {
public:
    explicit PageFailures(int fatal_exit_code) : fatal_exit_code_(fatal_exit_code) {}

    void handle(const shell::AppHandle& app, const std::string& label, const std::string& error);
    const std::optional<std::string>& fatal_error() const { return fatal_; }

private:
    void end_agent(const shell::AppHandle& app, const std::string& error);

    int fatal_exit_code_;
    std::set<std::string, std::less<>> made_again_;
    std::optional<std::string> fatal_;
};

} // namespace zilk::app
