#include "base/path_style.hpp"

namespace zilk {

namespace {

bool is_windows_separator(char c) {
    return c == '\\' || c == '/';
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The length of the name that starts the text: everything before its first separator.
size_t name_length(std::string_view text) {
    size_t length = 0;
    while (length < text.size() && !is_windows_separator(text[length])) {
        ++length;
    }
    return length;
}

bool is_share_path(std::string_view text) {
    if (text.size() < 2 || !is_windows_separator(text[0]) || !is_windows_separator(text[1])) {
        return false;
    }
    std::string_view rest = text.substr(2);
    const size_t server = name_length(rest);
    if (server == 0 || server == rest.size()) {
        return false;
    }
    return name_length(rest.substr(server + 1)) > 0;
}

} // namespace

PathStyle native_path_style() {
#ifdef _WIN32
    return PathStyle::windows;
#else
    return PathStyle::posix;
#endif
}

bool is_full_path(std::string_view text, PathStyle style) {
    if (style == PathStyle::posix) {
        return text.starts_with('/');
    }
    const bool drive_root = text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' &&
                            is_windows_separator(text[2]);
    return drive_root || is_share_path(text);
}

} // namespace zilk
