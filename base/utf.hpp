#pragma once
// UTF-8 and UTF-16 conversions. Invalid sequences become U+FFFD instead of failing, so a
// file name or a pipe that carries broken text never stops the caller.
#include <string>
#include <string_view>

namespace zilk {

std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// The same text with every invalid UTF-8 sequence replaced.
std::string sanitize_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

// The length of the well-formed UTF-8 sequence that starts at `at` (1 to 4), or 0 when the
// bytes there do not start one.
size_t utf8_sequence_length(std::string_view text, size_t at);

} // namespace zilk
