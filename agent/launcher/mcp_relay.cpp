#include "agent/launcher/mcp_relay.hpp"

#include "agent/launcher/mcp_protocol.hpp"
#include "base/json.hpp"
#include "base/utf.hpp"
#include "platform/port_override.hpp"
#include "platform/stdio.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace zilk::launcher {

namespace {
constexpr std::chrono::seconds receive_timeout{900};

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point that begins at byte `i` of UTF-8 text, and the offset after it.
std::pair<char32_t, size_t> code_point_at(std::string_view text, size_t i) {
    auto b = static_cast<unsigned char>(text[i]);
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    len = std::min(len, text.size() - i);
    char32_t c = len == 1 ? b : b & (0x3F >> (len - 1));
    for (size_t k = 1; k < len; ++k) {
        c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    return {c, i + len};
}

// Where the code point that ends at byte `end` (above `floor`) begins.
size_t code_point_before(std::string_view text, size_t end, size_t floor) {
    size_t i = end - 1;
    while (i > floor && end - i < 4 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
        --i;
    }
    return i;
}

// The text without Unicode white space at its ends; walks in from each end, so that a long
// text costs nothing but the walk.
std::string_view trim_white_space(std::string_view text) {
    size_t first = 0;
    while (first < text.size()) {
        auto [c, next] = code_point_at(text, first);
        if (!is_white_space(c)) {
            break;
        }
        first = next;
    }
    size_t last = text.size();
    while (last > first) {
        size_t begin = code_point_before(text, last, first);
        if (!is_white_space(code_point_at(text, begin).first)) {
            break;
        }
        last = begin;
    }
    return text.substr(first, last - first);
}

// The second word of the head, words being separated by white space.
std::string status_of(std::string_view head) {
    int words = 0;
    bool in_word = false;
    size_t begin = 0;
    for (size_t i = 0; i < head.size();) {
        auto [c, next] = code_point_at(head, i);
        bool white = is_white_space(c);
        if (!white && !in_word) {
            in_word = true;
            begin = i;
            ++words;
        } else if (white && in_word) {
            in_word = false;
            if (words == 2) {
                return std::string(head.substr(begin, i - begin));
            }
        }
        i = next;
    }
    return in_word && words == 2 ? std::string(head.substr(begin)) : std::string();
}

std::optional<std::string> endpoint_answer(const std::string& received) {
    std::string text = sanitize_utf8(received);
    auto split = text.find("\r\n\r\n");
    if (split == std::string::npos) {
        return std::nullopt; // the whole text is the head; the body is empty
    }
    if (status_of(std::string_view(text).substr(0, split)) == "202") {
        return std::nullopt;
    }
    return text.substr(split + 4);
}

std::optional<std::string> local_answer(std::string_view line) {
    auto request = parse_json(line);
    if (!request) {
        return std::nullopt;
    }
    auto answer = launcher::handle_mcp_request(*request, {});
    if (!answer) {
        return std::nullopt;
    }
    return to_compact_json(*answer);
}

std::optional<std::string> unreachable_answer(std::string_view line, const std::string& why) {
    auto request = parse_json(line);
    if (!request || !request->is_object() || !request->contains("id")) {
        return std::nullopt;
    }
    return to_compact_json(
        launcher::make_rpc_error((*request)["id"], -32603, "cannot reach ZILK: " + why));
}

// The agent's MCP port; the stand-in build takes another from ZILK_MCP_PORT, so that test runs
// go side by side.
uint16_t endpoint_port() {
    return platform::port_override("ZILK_MCP_PORT").value_or(mcp_port);
}

} // namespace

std::string mcp_http_request(std::string_view line) {
    std::string request = "POST /mcp HTTP/1.1\r\n"
                          "Host: 127.0.0.1:" +
                          std::to_string(endpoint_port()) +
                          "\r\n"
                          "Content-Type: application/json\r\n"
                          "Accept: application/json, text/event-stream\r\n"
                          "Content-Length: " +
                          std::to_string(line.size()) +
                          "\r\n"
                          "Connection: close\r\n"
                          "\r\n";
    request += line;
    return request;
}

std::optional<std::string> answer_mcp_line(std::string_view line, const McpExchange& exchange) {
    if (trim_white_space(line).empty()) {
        return std::nullopt;
    }
    auto received = exchange(mcp_http_request(line));
    std::optional<std::string> answer;
    if (received) {
        answer = endpoint_answer(*received);
    } else if (received.error().refused) {
        answer = local_answer(line);
    } else {
        answer = unreachable_answer(line, received.error().text);
    }
    if (!answer) {
        return std::nullopt;
    }
    auto trimmed = trim_white_space(*answer);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

int relay_mcp_lines(const McpStreams& streams, const McpExchange& exchange) {
    // Answers false when the relay must stop.
    auto handle = [&](std::string_view line) {
        if (line.size() > largest_mcp_line) {
            return true; // answered like a line that is not JSON
        }
        if (!is_valid_utf8(line)) {
            return false;
        }
        auto answer = answer_mcp_line(line, exchange);
        return !answer || streams.write(*answer + "\n");
    };
    // The line so far. One longer than any line relayed (with room for a carriage return) is
    // not kept: the rest of it is skipped, and it is answered like a line that is not JSON.
    std::string pending;
    bool overlong = false;
    auto take = [&](std::string_view piece) {
        if (!overlong && pending.size() + piece.size() > largest_mcp_line + 1) {
            overlong = true;
            std::string().swap(pending);
        }
        if (!overlong) {
            pending += piece;
        }
    };
    for (;;) {
        auto chunk = streams.read();
        if (!chunk) {
            return 0;
        }
        if (chunk->empty()) {
            break;
        }
        std::string_view rest = *chunk;
        for (size_t nl; (nl = rest.find('\n')) != std::string_view::npos;
             rest.remove_prefix(nl + 1)) {
            take(rest.substr(0, nl));
            std::string_view line = pending;
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            bool go_on = overlong || handle(line);
            pending.clear();
            overlong = false;
            if (!go_on) {
                return 0;
            }
        }
        take(rest);
    }
    if (!pending.empty() && !overlong) {
        (void)handle(pending);
    }
    return 0;
}

int run_mcp_relay() {
    McpExchange exchange = [](std::string_view request) {
        return platform::tcp_exchange_loopback(endpoint_port(), request, receive_timeout,
                                               largest_mcp_answer);
    };
    return relay_mcp_lines({platform::read_standard_input, platform::write_standard_output},
                           exchange);
}

} // namespace zilk::launcher
