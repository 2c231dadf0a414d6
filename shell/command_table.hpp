#pragma once
// Page commands and the table that dispatches them. The window shell hands every command of a
// program's page to one invoke handler on the main thread; a command runs there or, for the few
// that wait on something, as a task on the asynchronous runtime. In the agent each subsystem
// offers its own commands and the start-up code gathers them into one table; the setup program
// has a table of its own.
#include "shell/app.hpp"
#include "shell/command_args.hpp"

#include <functional>
#include <string_view>
#include <vector>

namespace zilk::shell {

// `deferred`: the body runs as a task and hands its answer to a callback later, from any thread,
// so a command that waits on a plug-in or a timer holds no runtime thread meanwhile.
// `quick`: a deferred body that starts with short work that never blocks. It runs where the
// table's quick executor puts it (in the agent, at once on the thread that delivers it), and
// hands whatever may block to the runtime's pool itself; without a quick executor it runs as
// `deferred`.
enum class CommandMode { main_thread, task, deferred, quick };

// A command's body takes its arguments (the first that fails rejects the request and nothing
// else happens) and answers a JSON value or an error text.
using CommandBody =
    std::function<Result<Json>(const shell::AppHandle& app, const CommandArgs& args)>;

using CommandAnswer = std::function<void(Result<Json>)>;
// The completion of a save that answers the command once the file is written: null, or the
// save's error.
inline std::function<void(const Result<void>&)> answer_once_saved(CommandAnswer answer) {
    return [answer = std::move(answer)](const Result<void>& saved) {
        answer(saved ? Result<Json>(nullptr) : fail(saved.error()));
    };
}
// Takes its arguments during the call (they do not outlive it) and calls `answer` once.
using DeferredBody =
    std::function<void(const shell::AppHandle& app, const CommandArgs& args, CommandAnswer answer)>;

struct Command {
    Command(std::string_view name, CommandMode mode, CommandBody body)
        : name(name), mode(mode), body(std::move(body)) {}
    Command(std::string_view name, DeferredBody deferred)
        : name(name), mode(CommandMode::deferred), deferred(std::move(deferred)) {}
    Command(std::string_view name, CommandMode mode, DeferredBody deferred)
        : name(name), mode(mode), deferred(std::move(deferred)) {}

    std::string_view name;
    CommandMode mode;
    CommandBody body;
    DeferredBody deferred;
};

class CommandTable {
public:
    CommandTable() = default;
    explicit CommandTable(std::vector<Command> commands);

    // Filled before the shell runs, never after: invoke reads the table without a lock.
    void add(std::vector<Command> commands);
    const std::vector<Command>& commands() const { return commands_; }

    // Where `quick` commands run; set before the shell runs, like the commands.
    using Executor = std::function<void(std::function<void()>)>;
    void set_quick_executor(Executor executor) { quick_ = std::move(executor); }

    // Answers false, leaving the request unanswered, for a name the table does not hold.
    bool invoke(shell::InvokeRequest& request) const;

private:
    std::vector<Command> commands_;
    Executor quick_;
};

} // namespace zilk::shell
