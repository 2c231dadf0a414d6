#include "agent/update/version.hpp"

#include "base/unicode_case.hpp"

#include <algorithm>
#include <optional>

namespace zilk::update {

namespace {

// White space of Unicode's White_Space property, at the front or back of a UTF-8 text.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

size_t space_at_front(std::string_view s) {
    unsigned char b0 = s.empty() ? 0 : static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        return b0 != 0 && is_space(b0) ? 1 : 0;
    }
    size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (n == 0 || s.size() < n) {
        return 0;
    }
    char32_t c = b0 & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    }
    return is_space(c) ? n : 0;
}

size_t space_at_back(std::string_view s) {
    size_t start = s.size();
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start - 1]) & 0xC0) == 0x80) {
        --start;
    }
    if (start == 0) {
        return 0;
    }
    --start;
    std::string_view tail = s.substr(start);
    size_t n = space_at_front(tail);
    return n == tail.size() ? n : 0;
}

uint64_t number_or_zero(std::string_view part) {
    if (part.empty()) {
        return 0;
    }
    uint64_t n = 0;
    for (char c : part) {
        if (c < '0' || c > '9') {
            return 0;
        }
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) {
            return 0;
        }
        n = n * 10 + digit;
    }
    return n;
}

} // namespace

VersionTriple parse_version_triple(std::string_view text) {
    while (size_t n = space_at_front(text)) {
        text.remove_prefix(n);
    }
    while (size_t n = space_at_back(text)) {
        text.remove_suffix(n);
    }
    while (text.starts_with('v')) {
        text.remove_prefix(1);
    }
    text = text.substr(0, text.find_first_of("-+"));
    uint64_t parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        size_t dot = text.find('.');
        parts[i] = number_or_zero(text.substr(0, dot));
        if (dot == std::string_view::npos) {
            break;
        }
        text.remove_prefix(dot + 1);
    }
    return {parts[0], parts[1], parts[2]};
}

std::string product_display_name(std::string_view product_id) {
    std::string_view rest = product_id;
    if (rest.starts_with("zilk.")) {
        rest.remove_prefix(5);
    }
    if (rest.empty()) {
        return "ZILK";
    }
    // The first character is upper-cased by the full rules (it may become several); the rest
    // stays as it is.
    auto lead = static_cast<unsigned char>(rest[0]);
    std::size_t first = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    first = std::min(first, rest.size());
    return "ZILK " + to_upper_full(rest.substr(0, first)) + std::string(rest.substr(first));
}

} // namespace zilk::update
