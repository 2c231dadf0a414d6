#include "agent/app/page_failure.hpp"

#include "agent/launcher/launcher_start.hpp"
#include "platform/log.hpp"

#include <fmt/format.h>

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

std::optional<std::string> page_failure_line(PageFailureStep step, std::string_view label,
                                             std::string_view error) {
    // The error carries the system's and the web view's own words.
    switch (step) {
    case PageFailureStep::close_window:
        return fmt::format("{}: cannot open window: {}", label, platform::log_text(error));
    case PageFailureStep::make_again:
        return fmt::format("{}: {}; making the window again", label, platform::log_text(error));
    case PageFailureStep::end_agent:
        return std::nullopt;
    }
    return std::nullopt;
}

void PageFailures::handle(const shell::AppHandle& app, const std::string& label,
                          const std::string& error) {
    auto window = app.window(label);
    bool loaded = window && window->page_loaded();
    PageFailureStep step = page_failure_step(label, loaded, made_again_.contains(label));
    if (auto line = page_failure_line(step, label, error)) {
        platform::write_log_line(*line);
    }
    switch (step) {
    case PageFailureStep::close_window:
        if (window) {
            window->close();
        }
        return;
    case PageFailureStep::make_again:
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
