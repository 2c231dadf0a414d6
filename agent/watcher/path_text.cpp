#include "agent/watcher/path_text.hpp"

#include "base/unicode_case.hpp"
#include "base/utf.hpp"

#include <algorithm>

namespace zilk::watcher {

namespace {
std::vector<std::string> split_components(std::string_view text, bool backslash_separates) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/' || (backslash_separates && text[i] == '\\')) {
            if (i > start) {
                parts.emplace_back(text.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return parts;
}
} // namespace

std::vector<std::string> path_components(std::string_view text) {
    return split_components(text, true);
}

bool same_folder_path(std::string_view a, std::string_view b, PathStyle style) {
    if (style == PathStyle::posix) {
        // A POSIX path starting with "/" differs from the same relative path.
        if (a.starts_with('/') != b.starts_with('/')) {
            return false;
        }
        auto pa = split_components(a, false);
        auto pb = split_components(b, false);
        return pa == pb;
    }
    std::vector<std::string> pa = path_components(a);
    std::vector<std::string> pb = path_components(b);
    if (pa.size() != pb.size()) {
        return false;
    }
    for (size_t i = 0; i < pa.size(); ++i) {
        if (pa[i] != pb[i] && to_lower_full(pa[i]) != to_lower_full(pb[i])) {
            return false;
        }
    }
    return true;
}

namespace {

std::string joined(std::string prefix, const std::vector<std::string>& parts, char separator) {
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            prefix.push_back(separator);
        }
        prefix += parts[i];
    }
    return prefix;
}

std::string normal_windows_text(std::string_view text) {
    auto separator = [](char c) { return c == '/' || c == '\\'; };
    const bool share = text.size() >= 2 && separator(text[0]) && separator(text[1]);
    const bool rooted = !share && !text.empty() && separator(text[0]);
    std::vector<std::string> parts = path_components(text);
    const bool drive =
        !share && !rooted && !parts.empty() && parts.front().size() == 2 && parts.front()[1] == ':';
    // What ".." cannot leave: a share's server and name, a drive.
    const size_t floor = share ? std::min<size_t>(2, parts.size()) : drive ? 1 : 0;
    std::vector<std::string> kept;
    for (std::string& part : parts) {
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            if (kept.size() > floor && kept.back() != "..") {
                kept.pop_back();
            } else if (!share && !rooted && !drive) {
                kept.push_back(std::move(part)); // a relative path keeps what it climbs
            }
            continue; // above a root is the root
        }
        kept.push_back(std::move(part));
    }
    if (drive && kept.size() == 1) {
        // "D:" alone is the drive's working folder; "D:\" its root.
        return text.size() > 2 && separator(text[2]) ? kept.front() + "\\" : kept.front();
    }
    return joined(share ? "\\\\" : rooted ? "\\" : "", kept, '\\');
}

std::string normal_posix_text(std::string_view text) {
    std::vector<std::string> kept;
    for (std::string& part : split_components(text, false)) {
        if (part != ".") {
            kept.push_back(std::move(part));
        }
    }
    const bool rooted = text.starts_with('/');
    if (kept.empty()) {
        return rooted ? "/" : text.empty() ? "" : ".";
    }
    return joined(rooted ? "/" : "", kept, '/');
}

} // namespace

std::string normal_folder_text(std::string_view text, PathStyle style) {
    return style == PathStyle::windows ? normal_windows_text(text) : normal_posix_text(text);
}

std::string join_path_text(std::string base, std::string_view component, PathStyle style) {
    char separator = style == PathStyle::windows ? '\\' : '/';
    bool ends_with_separator =
        !base.empty() &&
        (base.back() == '/' || (style == PathStyle::windows && base.back() == '\\'));
    if (!base.empty() && !ends_with_separator) {
        base.push_back(separator);
    }
    base.append(component);
    return base;
}

std::string path_to_text(const std::filesystem::path& path) {
    const auto& native = path.native();
#ifdef _WIN32
    return utf16_to_utf8(std::u16string(native.begin(), native.end()));
#else
    return sanitize_utf8(native);
#endif
}

namespace {

constexpr std::string_view escape_mark = "\xEF\xBF\xBD"; // U+FFFD

bool is_upper_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

void append_escape(std::string& out, unsigned value, int digits) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += escape_mark;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out.push_back(hex[(value >> shift) & 0xF]);
    }
}

// A U+FFFD of the name itself, doubled when what follows it in the text form (`next_escaped`:
// an escape or another U+FFFD; `next`: the next character's first byte) would make it read as
// an escape.
void append_own_mark(std::string& out, bool next_escaped, char next) {
    out += escape_mark;
    if (next_escaped || is_upper_hex(next)) {
        out += escape_mark;
    }
}

// Reads the text form: hands each character that stands for itself to `text` (as its UTF-8
// bytes) and each escaped unit of `digits` hex digits to `unit`.
template <typename Text, typename Unit>
void read_name_text(std::string_view in, int digits, Text text, Unit unit) {
    for (size_t i = 0; i < in.size();) {
        if (in.substr(i, escape_mark.size()) != escape_mark) {
            size_t length = std::max<size_t>(1, utf8_sequence_length(in, i));
            text(in.substr(i, length));
            i += length;
            continue;
        }
        std::string_view rest = in.substr(i + escape_mark.size());
        if (rest.starts_with(escape_mark)) {
            text(escape_mark);
            i += 2 * escape_mark.size();
            continue;
        }
        if (rest.size() >= static_cast<size_t>(digits) &&
            std::all_of(rest.begin(), rest.begin() + digits, is_upper_hex)) {
            unsigned value = 0;
            for (int d = 0; d < digits; ++d) {
                char c = rest[d];
                value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
            }
            unit(value);
            i += escape_mark.size() + digits;
            continue;
        }
        text(escape_mark);
        i += escape_mark.size();
    }
}

bool is_surrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDFFF;
}

} // namespace

std::string name_text_from_bytes(std::string_view bytes) {
    if (is_valid_utf8(bytes) && bytes.find(escape_mark) == std::string_view::npos) {
        return std::string(bytes); // nearly every name
    }
    std::string out;
    out.reserve(bytes.size() + 8);
    for (size_t i = 0; i < bytes.size();) {
        size_t length = utf8_sequence_length(bytes, i);
        if (length == 0) {
            append_escape(out, static_cast<unsigned char>(bytes[i]), 2);
            ++i;
        } else if (bytes.substr(i, length) == escape_mark) {
            size_t next = i + length;
            bool next_escaped =
                next < bytes.size() && (utf8_sequence_length(bytes, next) == 0 ||
                                        bytes.substr(next, escape_mark.size()) == escape_mark);
            append_own_mark(out, next_escaped, next < bytes.size() ? bytes[next] : '\0');
            i = next;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string name_bytes_from_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    read_name_text(
        text, 2, [&](std::string_view piece) { out.append(piece); },
        [&](unsigned value) { out.push_back(static_cast<char>(value)); });
    return out;
}

std::string name_text_from_utf16(std::u16string_view units) {
    if (std::none_of(units.begin(), units.end(),
                     [](char16_t u) { return is_surrogate(u) || u == 0xFFFD; })) {
        return utf16_to_utf8(units); // nearly every name
    }
    std::string out;
    out.reserve(units.size());
    // Whether the unit at i stands alone: a surrogate without its partner.
    auto unpaired = [&](size_t i) {
        char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            return !(i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF);
        }
        return u >= 0xDC00 && u <= 0xDFFF &&
               !(i > 0 && units[i - 1] >= 0xD800 && units[i - 1] <= 0xDBFF);
    };
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t u = units[i];
        if (is_surrogate(u) && unpaired(i)) {
            append_escape(out, u, 4);
        } else if (u == 0xFFFD) {
            size_t next = i + 1;
            bool next_escaped = next < units.size() && (units[next] == 0xFFFD || unpaired(next));
            char next_char =
                next < units.size() && units[next] < 0x80 ? static_cast<char>(units[next]) : '\0';
            append_own_mark(out, next_escaped, next_char);
        } else if (is_surrogate(u)) {
            out += utf16_to_utf8(units.substr(i, 2));
            ++i;
        } else {
            out += utf16_to_utf8(units.substr(i, 1));
        }
    }
    return out;
}

std::u16string name_utf16_from_text(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    read_name_text(
        text, 4, [&](std::string_view piece) { out += utf8_to_utf16(piece); },
        [&](unsigned value) { out.push_back(static_cast<char16_t>(value)); });
    return out;
}

std::string native_name_text(const std::filesystem::path::string_type& native) {
#ifdef _WIN32
    return name_text_from_utf16(std::u16string(native.begin(), native.end()));
#else
    return name_text_from_bytes(native);
#endif
}

std::filesystem::path path_from_name_text(std::string_view text) {
#ifdef _WIN32
    std::u16string units = name_utf16_from_text(text);
    return std::filesystem::path(std::wstring(units.begin(), units.end()));
#else
    return std::filesystem::path(name_bytes_from_text(text));
#endif
}

bool has_mxf_extension(std::string_view text) {
    size_t dot = text.rfind('.');
    return dot != std::string_view::npos && ascii_iequals(text.substr(dot + 1), "mxf");
}

} // namespace zilk::watcher
