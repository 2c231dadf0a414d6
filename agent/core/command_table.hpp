#pragma once
// Page commands and the table that dispatches them. The window shell hands every command of an
// agent page to one invoke handler on the main thread; a command runs there or, for the few
// that wait on something, as a task on the asynchronous runtime. Each subsystem offers its own
// commands; the start-up code gathers them into one table.
#include "agent/core/command_args.hpp"
#include "shell/app.hpp"

#include <functional>
#include <string_view>
#include <vector>

namespace zilk::core {

enum class CommandMode { main_thread, task };

// A command's body takes its arguments (the first that fails rejects the request and nothing
// else happens) and answers a JSON value or an error text.
using CommandBody =
    std::function<Result<Json>(const shell::AppHandle& app, const CommandArgs& args)>;

struct Command {
    std::string_view name;
    CommandMode mode;
    CommandBody body;
};

class CommandTable {
public:
    CommandTable() = default;
    explicit CommandTable(std::vector<Command> commands);

    // Filled before the shell runs, never after: invoke reads the table without a lock.
    void add(std::vector<Command> commands);
    const std::vector<Command>& commands() const { return commands_; }

    // Answers false, leaving the request unanswered, for a name the table does not hold.
    bool invoke(shell::InvokeRequest& request) const;

private:
    std::vector<Command> commands_;
};

} // namespace zilk::core
