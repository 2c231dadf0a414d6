#pragma once
// Path rules of watched folders, written as text operations with an explicit path style so
// that the Windows rules are tested on every machine. What a full path is, the watcher shares
// with the setup program (base/path_style.hpp).
#include "base/path_style.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zilk::watcher {

// The non-empty pieces between "\" and "/" separators, in order.
std::vector<std::string> path_components(std::string_view text);

// Whether two folder paths name the same folder: compared component by component, so that
// separator style and doubled or trailing separators do not matter. Windows compares names
// without regard to letter case (as its file systems do); POSIX compares them exactly.
bool same_folder_path(std::string_view a, std::string_view b, PathStyle style);

// One spelling for every spelling of a folder: the style's separators, no doubled ones and
// none at the end (but a drive root's "D:\" and the POSIX root), no "." components. Windows
// also takes ".." away with the component before it, as its own path rules do (never above a
// drive root or a share); POSIX leaves ".." to the system, which follows links before it.
std::string normal_folder_text(std::string_view text, PathStyle style);

// Appends one component with the style's joining: a separator goes between the parts unless
// the path so far already ends with one.
std::string join_path_text(std::string base, std::string_view component, PathStyle style);

// The path as UTF-8 text; what cannot be represented becomes U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// File names as text. A name is handed to the system as the system gave it, but keys, messages
// and the display need text, and a name need not be text: POSIX names are any bytes, Windows
// names any 16-bit units (an unpaired surrogate among them). The text form keeps every valid
// character and writes each unit that is not one as U+FFFD followed by its value in upper-case
// hexadecimal (two digits for a byte, four for a 16-bit unit); a U+FFFD of the name itself is
// doubled where the next character would make it read as such an escape. So two names never
// share a text form, and the name comes back from it whole.
std::string name_text_from_bytes(std::string_view bytes);
std::string name_bytes_from_text(std::string_view text);
std::string name_text_from_utf16(std::u16string_view units);
std::u16string name_utf16_from_text(std::string_view text);

// The text form of a name (or of a relative path) as this system spells it, and back.
std::string native_name_text(const std::filesystem::path::string_type& native);
std::filesystem::path path_from_name_text(std::string_view text);

// True when the text after the last "." is exactly "mxf" in any ASCII case.
bool has_mxf_extension(std::string_view text);

} // namespace zilk::watcher
