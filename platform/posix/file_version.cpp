#include "platform/file_version.hpp"

namespace zilk::platform {

std::optional<std::array<std::uint16_t, 4>> file_product_version(const std::filesystem::path&) {
    return std::nullopt;
}

} // namespace zilk::platform
