#include "shell/page_view.hpp"

#include "platform/win32/wide.hpp"
#include "shell/win32/web_view.hpp"

#include <windows.h>

namespace zilk::shell {

// Pages need the system web view runtime: installed, and its library where the registry says.
Result<void> page_view_ready() {
    auto runtime = find_runtime_library();
    if (!runtime) {
        return fail(runtime.error());
    }
    if (GetFileAttributesW(platform::widen(runtime->path).c_str()) == INVALID_FILE_ATTRIBUTES) {
        return fail("the web view runtime " + runtime->version + " has no library at " +
                    runtime->path);
    }
    return {};
}

} // namespace zilk::shell
