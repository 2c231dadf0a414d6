#pragma once
// The process entry of `zilk`: it tells the command-line modes apart (the MCP relay, the
// products-registry edit, a second start, the agent) and starts the agent.
#include "shell/app.hpp"

#include <optional>

namespace zilk::app {

// Runs the process's mode and answers its exit code; in the agent mode it answers only when
// the event loop ends.
int agent_main();

// Lets an exit request through only when it carries a code: closing the last window asks
// for none, and the agent keeps running without a window.
bool run_event_handler(std::optional<int> code);

// What the window shell is given: the agent's identity, its pages and their permissions.
shell::ShellConfig shell_config();

} // namespace zilk::app
