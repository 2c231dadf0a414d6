#pragma once
// UTF-8 <-> the system's UTF-16 wide strings.
#include "base/utf.hpp"

#include <string>
#include <string_view>

namespace zilk::platform {

inline std::wstring widen(std::string_view utf8) {
    std::u16string w = utf8_to_utf16(utf8);
    return std::wstring(w.begin(), w.end());
}

inline std::string narrow(std::wstring_view wide) {
    return utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

// The system's text for an error code, looked for first in `module`'s messages when one is
// given; "error N" when neither has one.
std::string system_error_text(unsigned long code, void* module = nullptr);

} // namespace zilk::platform
