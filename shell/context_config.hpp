#pragma once
// The shell's configuration for a program from its fixed context: its identity, its carried
// pages served under their policy, its permission table and its default icon.
#include "shell/app.hpp"
#include "shell/shell_context.hpp"

#include <memory>

namespace zilk::shell {

// The page server and the permission check share the context.
ShellConfig config_from_context(std::shared_ptr<const ShellContext> context);

} // namespace zilk::shell
