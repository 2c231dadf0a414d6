#pragma once
// A message for the user from a program without a console or a window of its own.
#include <string_view>

namespace zilk::platform {

// Shows an error in a box with an OK button and returns once the user has closed it. The
// stand-in writes the box to its record (ZILK_STAND_IN_RECORD) or to standard error.
void show_error_message(std::string_view title, std::string_view text);

} // namespace zilk::platform
