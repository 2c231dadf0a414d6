#pragma once
// The product version in a program file's version resource.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace zilk::platform {

// The four numbers of the fixed file information's product version; none when the file has no
// readable version resource. The stand-in's files have none.
std::optional<std::array<std::uint16_t, 4>> file_product_version(const std::filesystem::path& path);

} // namespace zilk::platform
