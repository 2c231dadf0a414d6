#pragma once
// What the build carries in the program's read-only data: the product's installer and its
// description.
#include <span>
#include <string_view>

namespace zilk::setup {

std::span<const char> carried_installer();

} // namespace zilk::setup
