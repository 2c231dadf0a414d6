#include "platform/port_override.hpp"

#include "platform/environment.hpp"

#include <charconv>

namespace zilk::platform {

std::optional<uint16_t> port_override(std::string_view name) {
    auto text = environment_variable(name);
    if (!text || text->empty() || text->front() < '0' || text->front() > '9') {
        return std::nullopt;
    }
    unsigned value = 0;
    const char* end = text->data() + text->size();
    auto [rest, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || rest != end || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

} // namespace zilk::platform
