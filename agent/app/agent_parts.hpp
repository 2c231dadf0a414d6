#pragma once
// What the agent's start-up builds first and its end takes down last, in the order they must
// go. The shell's state (the Launcher, the bridge state and its clock) and the products post
// work into the runtime, from their timers too, until they are gone: so the runtime is made
// first and destroyed last. Stopped before them, it takes nothing in any more (their work is
// dropped), but it is never gone while they can still post.
#include "agent/app/product.hpp"
#include "platform/runtime.hpp"
#include "shell/app.hpp"

#include <memory>
#include <vector>

namespace zilk::app {

struct AgentParts {
    AgentParts(std::vector<std::unique_ptr<Product>> products, shell::ShellConfig config)
        : products(std::move(products)), app(std::move(config)) {}

    platform::Runtime runtime;
    // Before the shell: its state (the settings listeners) refers to them.
    std::vector<std::unique_ptr<Product>> products;
    shell::App app;
};

} // namespace zilk::app
