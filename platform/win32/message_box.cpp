#include "platform/message_box.hpp"

#include "platform/win32/wide.hpp"

#include <windows.h>

namespace zilk::platform {

void show_error_message(std::string_view title, std::string_view text) {
    MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

} // namespace zilk::platform
