#pragma once
// Where a window's title strip lies, in the pixels the system hit-tests in.
#include "shell/types.hpp"

namespace zilk::shell {

// Whether a point of the client area (physical pixels from its top left corner) lies on the
// strip, for a window of that client width at that scale (physical pixels per logical one).
bool on_title_strip(const TitleStrip& strip, double scale, int client_width, Point point);

} // namespace zilk::shell
