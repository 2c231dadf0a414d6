#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace zilk::platform {

// A loopback port that replaces one of the agent's fixed ports, from the environment variable
// `name` (a decimal number from 1 to 65535): the stand-in build takes it so that test runs can
// go side by side. The Windows build has none: its ports are the fixed ones the host plug-ins
// and AI apps expect. Unset or not such a number, there is none.
std::optional<uint16_t> port_override(std::string_view name);

} // namespace zilk::platform
