#pragma once
// For tests: runs one page command through a command table as a page of the settings
// window would, and keeps what it answered.
#include "shell/command_table.hpp"

#include <functional>
#include <string>

namespace zilk::test {

struct Outcome {
    bool handled = false;
    bool answered = false;
    bool ok = false;
    Json value;
};

inline Outcome invoke(const shell::CommandTable& table, const shell::AppHandle& app,
                      const std::string& command, Json args) {
    Outcome outcome;
    shell::Reply reply([&](bool ok, Json value) {
        outcome.answered = true;
        outcome.ok = ok;
        outcome.value = std::move(value);
    });
    shell::InvokeRequest request{command, std::move(args), "settings", app.core(), reply};
    outcome.handled = table.invoke(request);
    return outcome;
}

// Runs one page command as a page of the settings window would, for a command that may answer
// later: the answer goes to `answered`, from whichever thread gives it. Answers whether the table
// holds the command.
inline bool invoke_then(const shell::CommandTable& table, const shell::AppHandle& app,
                        const std::string& command, Json args,
                        std::function<void(bool ok, Json value)> answered) {
    shell::Reply reply(std::move(answered));
    shell::InvokeRequest request{command, std::move(args), "settings", app.core(), reply};
    return table.invoke(request);
}

} // namespace zilk::test
