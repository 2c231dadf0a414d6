#pragma once
// The MCP endpoint: an HTTP server of its own on the loopback addresses that takes one JSON-RPC
// request (or a batch) per connection. It runs while the user lets AI apps use ZILK.
#include "agent/launcher/mcp_protocol.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/runtime.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zilk::launcher {

// Bounds on what peers may hold. Any local process can connect, so the places are few and a
// batch cannot keep one for ever:
// - the time to send a whole request;
// - the connections held at once (each may hold a request of up to 4 MiB). When all are taken,
//   a newcomer takes the place of the oldest connection that has its answer, else of the
//   oldest still sending its request; when every one is waiting for its answer, the newcomer
//   is answered with 503;
// - the large bodies parsed at once on the runtime's pool, and those waiting for their turn:
//   one at a time leaves the rest of the pool to the tools and everything else, and a body
//   that finds the line full is answered with 503;
// - the requests of one batch, and the time its calls may take together: the requests after
//   either bound are not run, and each is answered with the error for a refused request;
// - the tools' work over a host's catalogue (a search, the steps of a command to save, the action
//   to run), which the tools run one call at a time on the pool with a few more waiting: a flood
//   of calls leaves the rest of the pool to everything else, and a call that finds the line full
//   is answered with the tools' error for a busy agent.
struct McpLimits {
    std::chrono::milliseconds request_time{5000};
    std::size_t connections = 64;
    std::size_t parsing = 1;
    std::size_t parse_waiting = 8;
    std::size_t batch_requests = 100;
    std::chrono::milliseconds batch_time{60000};
    std::size_t tool_work = 1;
    std::size_t tool_waiting = 16;
};

// Runs one tool with its arguments; `done` is called once, from any thread. `gone` is set once
// the client has gone.
using McpToolCaller =
    std::function<void(const std::string& name, const Json& arguments, McpClientGone gone,
                       std::function<void(Result<Json>)> done)>;

struct McpEndpointOptions {
    platform::Runtime* runtime = nullptr;
    McpToolCaller tools;
    // general.aiApps as it is now.
    std::function<bool()> enabled;
    uint16_t port = 0; // 0: the agent's MCP port
    McpLimits limits;
    // What the times of requests, answers and batches are read from and waited on (the agent's
    // clock). Its timers hand work to the runtime: it is stopped before the runtime is.
    std::shared_ptr<Clock> clock;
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
    // Each is shared with its accept task on the I/O thread, which runs until the stop reaches
    // it there.
    std::vector<std::shared_ptr<Listener>> listeners_;
};

// The port the endpoint listens on: ZILK_MCP_PORT in the stand-in build, else 47152.
uint16_t mcp_endpoint_port();

} // namespace zilk::launcher
