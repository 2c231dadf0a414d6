#include "shell/page_view.hpp"

namespace zilk::shell {

// Pages go to a browser through the page host.
Result<void> page_view_ready() {
    return {};
}

} // namespace zilk::shell
