#pragma once
#include "platform/port_override.hpp"

#include <cstdint>

namespace zilk::bridge {

// The bridge's TCP port on the loopback addresses; the link forwarder connects to the same.
// The stand-in build takes another from ZILK_BRIDGE_PORT, so that test runs go side by side.
inline uint16_t bridge_port() {
    return platform::port_override("ZILK_BRIDGE_PORT").value_or(uint16_t{47151});
}

} // namespace zilk::bridge
