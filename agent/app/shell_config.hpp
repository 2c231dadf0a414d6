#pragma once
// What the agent hands its window shell at start-up: its identity, the policy of its pages,
// the pages it carries, its default window icon and what its pages may call.
#include "shell/shell_context.hpp"

namespace zilk::app {

// The agent's carried pages (agent/web), packed when the program is built.
shell::CarriedPages carried_pages();
// The windows the agent makes and their pages, as agent/app/CMakeLists.txt declares them.
std::span<const shell::CarriedWindow> carried_windows();

shell::ShellContext generated_context();

} // namespace zilk::app
