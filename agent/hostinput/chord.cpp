#include "agent/hostinput/chord.hpp"

#include <array>
#include <charconv>
#include <vector>

namespace zilk::hostinput {

namespace {

struct NamedKey {
    std::string_view name;
    std::uint32_t code;
};

// One table for both directions, so that every printed name parses back to its code.
constexpr std::array<NamedKey, 30> named_keys{{
    {"Space", 0x20},       {"Enter", 0x0D},      {"Tab", 0x09},         {"Backspace", 0x08},
    {"Delete", 0x2E},      {"Insert", 0x2D},     {"Home", 0x24},        {"End", 0x23},
    {"PageUp", 0x21},      {"PageDown", 0x22},   {"Left", 0x25},        {"Up", 0x26},
    {"Right", 0x27},       {"Down", 0x28},       {"NumMultiply", 0x6A}, {"NumAdd", 0x6B},
    {"NumSubtract", 0x6D}, {"NumDecimal", 0x6E}, {"NumDivide", 0x6F},   {";", 0xBA},
    {"=", 0xBB},           {",", 0xBC},          {"-", 0xBD},           {".", 0xBE},
    {"/", 0xBF},           {"`", 0xC0},          {"[", 0xDB},           {"\\", 0xDC},
    {"]", 0xDD},           {"'", 0xDE},
}};

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the well-formed sequence of `len` bytes at `p`, or answers U+FFFD.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t len) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    if (len == 1) {
        return byte(0);
    }
    char32_t c = byte(0) & (0xFF >> (len + 1));
    for (std::size_t i = 1; i < len; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0xFFFD;
        }
        c = (c << 6) | (byte(i) & 0x3F);
    }
    return c;
}

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    return 0;
}

std::string_view trim_front(std::string_view s) {
    while (!s.empty()) {
        std::size_t len = sequence_length(static_cast<unsigned char>(s[0]));
        if (len == 0 || len > s.size() || !is_unicode_space(decode_at(s, 0, len))) {
            break;
        }
        s.remove_prefix(len);
    }
    return s;
}

std::string_view trim_back(std::string_view s) {
    while (!s.empty()) {
        // Step back over continuation bytes to the start of the last character.
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
               s.size() - start < 4) {
            --start;
        }
        std::size_t len = sequence_length(static_cast<unsigned char>(s[start]));
        if (len != s.size() - start || !is_unicode_space(decode_at(s, start, len))) {
            break;
        }
        s.remove_suffix(len);
    }
    return s;
}

std::string_view trim(std::string_view s) {
    return trim_back(trim_front(s));
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Plain decimal digits only (leading zeros allowed), within [low, high].
std::optional<std::uint32_t> parse_number(std::string_view digits, std::uint32_t low,
                                          std::uint32_t high) {
    if (digits.empty()) {
        return std::nullopt;
    }
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    // Leading zeros would not overflow, but a long run of digits could.
    while (digits.size() > 1 && digits.front() == '0') {
        digits.remove_prefix(1);
    }
    if (digits.size() > 3) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint32_t> named_key(std::string_view name) {
    for (const auto& k : named_keys) {
        if (k.name == name) {
            return k.code;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> parse_key(std::string_view part) {
    if (part.size() == 1) {
        char c = part[0];
        if (c >= 'a' && c <= 'z') {
            return static_cast<std::uint32_t>(c - 'a' + 'A');
        }
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            return static_cast<std::uint32_t>(c);
        }
        return named_key(part);
    }
    if (part.starts_with("Num")) {
        if (auto n = parse_number(part.substr(3), 0, 9)) {
            return 0x60 + *n;
        }
    }
    if (part.starts_with("F")) {
        if (auto n = parse_number(part.substr(1), 1, 24)) {
            return 0x6F + *n;
        }
    }
    return named_key(part);
}

} // namespace

std::optional<Chord> parse_chord(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) {
            parts.push_back(trim(text.substr(start)));
            break;
        }
        parts.push_back(trim(text.substr(start, plus - start)));
        start = plus + 1;
    }

    Chord chord;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string word = ascii_lower(parts[i]);
        if (word == "ctrl" || word == "control") {
            chord.ctrl = true;
        } else if (word == "alt" || word == "option") {
            chord.alt = true;
        } else if (word == "shift") {
            chord.shift = true;
        } else {
            return std::nullopt;
        }
    }
    if (parts.back().empty()) {
        return std::nullopt;
    }
    auto key = parse_key(parts.back());
    if (!key) {
        return std::nullopt;
    }
    chord.key = *key;
    return chord;
}

std::string format_chord(const Chord& chord) {
    std::string out;
    if (chord.ctrl) {
        out += "Ctrl+";
    }
    if (chord.alt) {
        out += "Alt+";
    }
    if (chord.shift) {
        out += "Shift+";
    }
    std::uint32_t k = chord.key;
    if ((k >= 0x30 && k <= 0x39) || (k >= 0x41 && k <= 0x5A)) {
        out += static_cast<char>(k);
    } else if (k >= 0x60 && k <= 0x69) {
        out += "Num";
        out += static_cast<char>('0' + (k - 0x60));
    } else if (k >= 0x70 && k <= 0x87) {
        out += "F";
        out += std::to_string(k - 0x6F);
    } else {
        for (const auto& named : named_keys) {
            if (named.code == k) {
                return out += named.name;
            }
        }
        char hex[16];
        auto end = std::to_chars(hex, hex + sizeof hex, k, 16).ptr;
        std::string digits(hex, end);
        for (char& c : digits) {
            if (c >= 'a' && c <= 'f') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        out += "0x";
        out += digits;
    }
    return out;
}

} // namespace zilk::hostinput
