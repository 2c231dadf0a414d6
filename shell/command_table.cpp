#include "shell/command_table.hpp"

namespace zilk::shell {

namespace {

void answer(const shell::Reply& reply, Result<Json> result) {
    if (result) {
        reply.resolve(std::move(*result));
    } else {
        reply.reject(std::move(result.error()));
    }
}

} // namespace

CommandTable::CommandTable(std::vector<Command> commands) : commands_(std::move(commands)) {}

void CommandTable::add(std::vector<Command> commands) {
    commands_.insert(commands_.end(), std::make_move_iterator(commands.begin()),
                     std::make_move_iterator(commands.end()));
}

bool CommandTable::invoke(shell::InvokeRequest& request) const {
    const Command* command = nullptr;
    for (const auto& candidate : commands_) {
        if (candidate.name == request.command) {
            command = &candidate;
            break;
        }
    }
    if (!command) {
        return false;
    }
    if (command->mode == CommandMode::main_thread) {
        CommandArgs args(request.command, request.args);
        answer(request.reply, command->body(request.handle(), args));
        return true;
    }
    auto app = request.handle();
    if (command->mode == CommandMode::deferred || command->mode == CommandMode::quick) {
        auto work = [request = std::move(request), body = command->deferred]() {
            CommandArgs args(request.command, request.args);
            body(request.handle(), args, [reply = request.reply](Result<Json> result) {
                answer(reply, std::move(result));
            });
        };
        if (command->mode == CommandMode::quick && quick_) {
            quick_(std::move(work));
        } else {
            app.spawn(std::move(work));
        }
        return true;
    }
    app.spawn([request = std::move(request), body = command->body]() {
        CommandArgs args(request.command, request.args);
        answer(request.reply, body(request.handle(), args));
    });
    return true;
}

} // namespace zilk::shell
