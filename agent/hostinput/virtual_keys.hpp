#pragma once
// The Windows virtual-key codes that the hook and the input code treat specially.
#include <cstdint>

namespace zilk::hostinput::vk {

constexpr std::uint32_t shift = 0x10;
constexpr std::uint32_t control = 0x11;
constexpr std::uint32_t menu = 0x12; // Alt
constexpr std::uint32_t left_windows = 0x5B;
constexpr std::uint32_t right_windows = 0x5C;
constexpr std::uint32_t left_menu = 0xA4;
constexpr std::uint32_t right_menu = 0xA5;
// Unassigned by Windows: pressed with Alt's release so that no menu opens.
constexpr std::uint32_t unassigned = 0xE8;

} // namespace zilk::hostinput::vk
