#pragma once
// The MCP endpoint: an HTTP server of its own on the loopback addresses that takes one JSON-RPC
// request (or a batch) per connection. It runs while the user lets AI apps use ZILK.
#include "agent/core/runtime.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zilk::launcher {

// Bounds on what peers may hold: the time to send a whole request, and the connections held
// at once (each may hold a request of up to 4 MiB); the ones over it are answered with 503.
struct McpLimits {
    std::chrono::milliseconds request_time{5000};
    std::size_t connections = 64;
};

// Runs one tool with its arguments; `done` is called once, from any thread.
using McpToolCaller = std::function<void(const std::string& name, const Json& arguments,
                                         std::function<void(Result<Json>)> done)>;

struct McpEndpointOptions {
    core::Runtime* runtime = nullptr;
    McpToolCaller tools;
    // general.aiApps as it is now.
    std::function<bool()> enabled;
    uint16_t port = 0; // 0: the agent's MCP port
    McpLimits limits;
};

// The endpoint's listeners, one per loopback address, started and stopped with the setting.
// Stopping ends the listeners only: connections already accepted are answered.
class McpEndpoint {
public:
    explicit McpEndpoint(McpEndpointOptions options);
    // Touches nothing of the runtime, which the agent stops first; the listeners end with it.
    ~McpEndpoint();
    McpEndpoint(const McpEndpoint&) = delete;
    McpEndpoint& operator=(const McpEndpoint&) = delete;

    // Starts or stops the listeners to match the setting; does nothing when they already do.
    void apply_setting();

    struct Listener;

private:
    McpEndpointOptions options_;
    std::mutex listeners_lock_;
    std::vector<std::shared_ptr<Listener>> listeners_;
};

// The port the endpoint listens on: ZILK_MCP_PORT in the stand-in build, else 47152.
uint16_t mcp_endpoint_port();

} // namespace zilk::launcher
