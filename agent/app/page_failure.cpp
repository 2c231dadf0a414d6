#include "agent/app/page_failure.hpp"

#include "agent/launcher/launcher_start.hpp"
#include "platform/log.hpp"

namespace zilk::app {

PageFailureStep page_failure_step(std::string_view label, bool page_loaded,
                                  bool made_again_before) {
    if (!launcher::is_launcher_window(label)) {
        return PageFailureStep::close_window;
    }
    if (page_loaded && !made_again_before) {
        return PageFailureStep::make_again;
    }
    return PageFailureStep::end_agent;
}

void PageFailures::handle(const shell::AppHandle& app, const std::string& label,
                          const std::string& error) {
    auto window = app.window(label);
    bool loaded = window && window->page_loaded();
    switch (page_failure_step(label, loaded, made_again_.contains(label))) {
    case PageFailureStep::close_window:
        platform::write_log_line(label + ": cannot open window: " + error);
        if (window) {
            window->close();
        }
        return;
    case PageFailureStep::make_again:
        platform::write_log_line(label + ": " + error + "; making the window again");
        made_again_.insert(label);
        if (auto made = launcher::make_launcher_window_again(app, label); !made) {
            end_agent(app, made.error());
        }
        return;
    case PageFailureStep::end_agent:
        end_agent(app, error);
        return;
    }
}

void PageFailures::end_agent(const shell::AppHandle& app, const std::string& error) {
    if (!fatal_) {
        fatal_ = error;
        app.request_exit(fatal_exit_code_);
    }
}

} // namespace zilk::app
