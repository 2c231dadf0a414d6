#include "shell/page_view.hpp"

namespace zilk::shell {

// The system web view adapter is not part of this back end yet: a window here has no page.
Result<void> page_view_ready() {
    return fail("the system web view cannot be started");
}

} // namespace zilk::shell
