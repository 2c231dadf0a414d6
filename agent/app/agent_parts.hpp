#pragma once
// What the agent's start-up builds first and its end takes down last, in the order they must
// go. The shell's state (the Launcher, the bridge state) and the products post work into the
// runtime, from the clock's timers too, until they are gone: so the runtime is made first and
// destroyed last. Stopped before them, it takes nothing in any more (their work is dropped), but
// it is never gone while they can still post. The file saver, which everything that saves a data
// file whole writes through, stops after all of them: the Watcher saves its records until it
// stops, and what is still in line is written before the process ends.
#include "agent/app/product.hpp"
#include "agent/bridge/bridge_limits.hpp"
#include "agent/launcher/mcp_server.hpp"
#include "base/clock.hpp"
#include "platform/file_saver.hpp"
#include "platform/runtime.hpp"
#include "shell/app.hpp"

#include <memory>
#include <vector>

namespace zilk::app {

// The runtime's pool: a thread for each line of the peers' heavy work (the bridge's large
// messages, the MCP endpoint's large bodies, the MCP tools' work over a catalogue), which a flood
// keeps busy for seconds at a time, and one more that is always free for the page commands, the
// other tools and the answers.
inline constexpr unsigned agent_pool_threads =
    static_cast<unsigned>(bridge::BridgeLimits{}.large_at_once + launcher::McpLimits{}.parsing +
                          launcher::McpLimits{}.tool_work) +
    1;

struct AgentParts {
    AgentParts(std::vector<std::unique_ptr<Product>> products, shell::ShellConfig config)
        : products(std::move(products)), app(std::move(config)) {}
    ~AgentParts() { stop(); }
    AgentParts(const AgentParts&) = delete;
    AgentParts& operator=(const AgentParts&) = delete;

    // The end, once the shell's loop has ended: the clock's timers go (a run's pause, a waiting
    // toast, a bridge probe: each holds what posts into the runtime, the clock among it, so
    // nothing else would end them), then the runtime stops, then each product, last first, then
    // the saver writes what is in line. Calling it again does nothing.
    void stop() {
        if (stopped_) {
            return;
        }
        stopped_ = true;
        clock->stop();
        runtime.stop();
        for (auto product = products.rbegin(); product != products.rend(); ++product) {
            (*product)->stop();
        }
        saver->stop();
    }

    // The agent's one file saver, shared with what saves (the settings store, the usage counts,
    // update.json, the Watcher's records). A saver whose thread cannot be made writes on the
    // thread that saves, and logs why.
    std::shared_ptr<platform::FileSaver> saver = std::make_shared<platform::FileSaver>();
    platform::Runtime runtime{agent_pool_threads};
    // The agent's clock: the bridge's, the Launcher's and the updater's timers, the pages' time
    // limits. Shared with what sets timers on it, which may outlive the parts; stopped with them.
    std::shared_ptr<SteadyClock> clock = std::make_shared<SteadyClock>();
    // Before the shell: its state (the settings listeners) refers to them.
    std::vector<std::unique_ptr<Product>> products;
    shell::App app;

private:
    bool stopped_ = false;
};

} // namespace zilk::app
