#pragma once
// The system's name of a thread, as debuggers, crash reports and process tools show it.
#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zilk::platform {

// Names the calling thread. Linux keeps at most 15 bytes of a name, so a longer one is cut
// there (never inside a UTF-8 sequence); Windows keeps it whole, where the system has
// thread names at all (Windows 10 1607 and later).
Result<void> set_current_thread_name(std::string_view name);

// The calling thread's name, or nothing when the system cannot tell it.
std::optional<std::string> current_thread_name();

} // namespace zilk::platform
