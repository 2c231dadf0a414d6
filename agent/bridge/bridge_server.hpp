#pragma once
// The plug-ins' websocket server on 127.0.0.1 and ::1. Everything it does is reported through
// log lines; nothing comes back to the caller.
#include "agent/bridge/bridge_limits.hpp"
#include "agent/plugins/bridge_state.hpp"

#include <memory>

namespace zilk::bridge {

// Starts listening on the state's runtime and returns at once. Call once, after the product
// handlers are registered and the connection-change callback is set.
void serve_bridge(std::shared_ptr<plugins::BridgeState> state, BridgeLimits limits = {});

} // namespace zilk::bridge
