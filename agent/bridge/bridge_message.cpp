#include "agent/bridge/bridge_message.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace zilk::bridge {

namespace {

// A JSON syntax check in the grammar of RFC 8259, iterative, with the nesting limit. It
// accepts nothing that the parse refuses; what it cannot vouch for it refuses, and the parse
// then decides.
class HeadScanner {
public:
    HeadScanner(std::string_view text, const ParseStop& stop)
        : p_(text.data()), end_(text.data() + text.size()), stop_(stop) {}

    MessageHead scan() {
        MessageHead head;
        head.json = document(head);
        head.given_up = given_up_;
        if (!head.json || type_keys_ != 1) {
            head.type.reset();
        }
        return head;
    }

private:
    bool document(MessageHead& head) {
        std::array<char, deepest_nesting> open{}; // the kind of each open container
        int depth = 0;
        space();
    value:
        if (p_ == end_ || !go_on()) {
            return false;
        }
        switch (*p_) {
        case '{':
        case '[': {
            if (depth == deepest_nesting) {
                return false;
            }
            char kind = *p_++;
            open[depth++] = kind;
            space();
            if (p_ != end_ && *p_ == (kind == '{' ? '}' : ']')) {
                ++p_;
                --depth;
                goto after_value;
            }
            if (kind == '[') {
                goto value;
            }
            goto key;
        }
        case '"':
            if (!string(nullptr)) {
                return false;
            }
            goto after_value;
        case 't':
            if (!word("true")) {
                return false;
            }
            goto after_value;
        case 'f':
            if (!word("false")) {
                return false;
            }
            goto after_value;
        case 'n':
            if (!word("null")) {
                return false;
            }
            goto after_value;
        default:
            if (!number()) {
                return false;
            }
            goto after_value;
        }
    key : {
        std::string_view name;
        bool plain = false;
        if (p_ == end_ || *p_ != '"' || !string(&name, &plain)) {
            return false;
        }
        space();
        if (p_ == end_ || *p_ != ':') {
            return false;
        }
        ++p_;
        space();
        if (depth == 1 && !plain) {
            ++type_keys_; // an escaped name may spell `type` too
        } else if (depth == 1 && name == "type") {
            ++type_keys_;
            if (p_ != end_ && *p_ == '"') {
                std::string_view type;
                bool type_plain = false;
                if (!string(&type, &type_plain)) {
                    return false;
                }
                if (type_plain) {
                    head.type = type;
                }
                goto after_value;
            }
        }
        goto value;
    }
    after_value:
        space();
        if (depth == 0) {
            return p_ == end_;
        }
        if (p_ == end_) {
            return false;
        }
        if (*p_ == ',') {
            ++p_;
            space();
            if (open[depth - 1] == '{') {
                goto key;
            }
            goto value;
        }
        if (*p_ == (open[depth - 1] == '{' ? '}' : ']')) {
            ++p_;
            --depth;
            goto after_value;
        }
        return false;
    }

    // Asks the caller whether to go on, at the first value and then every so many.
    bool go_on() {
        if (stop_ && values_++ % 16384 == 0 && stop_()) {
            given_up_ = true;
        }
        return !given_up_;
    }

    void space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
        }
    }

    bool word(std::string_view w) {
        if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size())) {
            return false;
        }
        p_ += w.size();
        return true;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // A number the parse is sure to keep: with an exponent, or more digits before the point
    // than any double holds, it could overflow, and the parse refuses that.
    bool number() {
        const char* start = p_;
        if (p_ != end_ && *p_ == '-') {
            ++p_;
        }
        if (p_ == end_ || !digit(*p_)) {
            return false;
        }
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && digit(*p_)) {
                ++p_;
            }
        }
        if (p_ - start > 300) {
            return false;
        }
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !digit(*p_)) {
                return false;
            }
            while (p_ != end_ && digit(*p_)) {
                ++p_;
            }
        }
        return p_ == end_ || (*p_ != 'e' && *p_ != 'E');
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    }

    // Four hex digits after "\u"; -1 when they are not.
    int unicode_escape() {
        if (end_ - p_ < 4) {
            return -1;
        }
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex(p_[i]);
            if (h < 0) {
                return -1;
            }
            value = value * 16 + h;
        }
        p_ += 4;
        return value;
    }

    // The text's UTF-8 is valid already (the websocket layer checks text frames, the session
    // every other payload), so only the escapes and raw control characters need a look.
    bool string(std::string_view* content, bool* plain = nullptr) {
        const char* start = ++p_;
        bool escapes = false;
        for (;;) {
            skip_ordinary();
            if (p_ == end_) {
                return false;
            }
            char c = *p_;
            if (c == '"') {
                break;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            // a backslash
            escapes = true;
            if (++p_ == end_) {
                return false;
            }
            c = *p_++;
            if (c == 'u') {
                int unit = unicode_escape();
                if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) {
                    return false;
                }
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
                        return false;
                    }
                    p_ += 2;
                    int low = unicode_escape();
                    if (low < 0xDC00 || low > 0xDFFF) {
                        return false;
                    }
                }
            } else if (!std::strchr("\"\\/bfnrt", c) || c == '\0') {
                return false;
            }
        }
        if (content) {
            *content = std::string_view(start, static_cast<std::size_t>(p_ - start));
        }
        if (plain) {
            *plain = !escapes;
        }
        ++p_;
        return true;
    }

    // Moves past the bytes that need no look: everything but '"', '\' and control characters,
    // eight at a time.
    void skip_ordinary() {
        constexpr uint64_t ones = 0x0101010101010101ULL;
        constexpr uint64_t highs = 0x8080808080808080ULL;
        auto has_zero = [](uint64_t x) { return (x - ones) & ~x & highs; };
        while (end_ - p_ >= 8) {
            uint64_t v;
            std::memcpy(&v, p_, 8);
            if (has_zero(v ^ (ones * '"')) | has_zero(v ^ (ones * '\\')) |
                ((v - ones * 0x20) & ~v & highs)) {
                break;
            }
            p_ += 8;
        }
        while (p_ != end_) {
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"' || c == '\\' || c < 0x20) {
                return;
            }
            ++p_;
        }
    }

    const char* p_;
    const char* end_;
    const ParseStop& stop_;
    std::size_t values_ = 0;
    bool given_up_ = false;
    int type_keys_ = 0;
};

// None when `stop` gave the walk up.
std::optional<bool> nesting_within(std::string_view text, int limit, const ParseStop& stop) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (stop && i % (std::size_t{1} << 20) == 0 && stop()) {
            return std::nullopt;
        }
        char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

} // namespace

MessageHead read_message_head(std::string_view text, const ParseStop& stop) {
    return HeadScanner(text, stop).scan();
}

Result<Json> parse_message(std::string_view text, const MessageHead& head, const ParseStop& stop) {
    if (!head.json) {
        auto within = nesting_within(text, deepest_nesting, stop);
        if (!within) {
            return fail(std::string(json_parse_stopped));
        }
        if (!*within) {
            return fail("nested too deeply");
        }
    }
    return parse_json(text, {}, stop);
}

} // namespace zilk::bridge
