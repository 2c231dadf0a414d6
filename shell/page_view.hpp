#pragma once
// Whether this build's windows can show pages at all. A program whose only window is a page
// asks before it makes that window, so it never shows an empty one.
#include "base/result.hpp"

namespace zilk::shell {

// Success when a window's page can be shown; otherwise why not.
Result<void> page_view_ready();

} // namespace zilk::shell
