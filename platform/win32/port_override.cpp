#include "platform/port_override.hpp"

namespace zilk::platform {

std::optional<uint16_t> port_override(std::string_view) {
    return std::nullopt;
}

} // namespace zilk::platform
