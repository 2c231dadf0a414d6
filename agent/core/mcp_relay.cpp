#include "agent/core/mcp_relay.hpp"

#include "agent/launcher/mcp_protocol.hpp"
#include "base/json.hpp"
#include "base/utf.hpp"
#include "platform/port_override.hpp"
#include "platform/stdio.hpp"

#include <chrono>

namespace zilk::core {

namespace {
constexpr std::chrono::seconds receive_timeout{900};

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code points of valid UTF-8 text with their byte offsets.
struct CodePoint {
    char32_t value;
    size_t begin;
    size_t end;
};

std::vector<CodePoint> code_points(std::string_view text) {
    std::vector<CodePoint> out;
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        len = std::min(len, text.size() - i);
        char32_t c = len == 1 ? b : b & (0x3F >> (len - 1));
        for (size_t k = 1; k < len; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out.push_back({c, i, i + len});
        i += len;
    }
    return out;
}

// The text without Unicode white space at its ends.
std::string_view trim_white_space(std::string_view text) {
    auto cps = code_points(text);
    size_t first = 0, last = cps.size();
    while (first < last && is_white_space(cps[first].value)) {
        ++first;
    }
    while (last > first && is_white_space(cps[last - 1].value)) {
        --last;
    }
    return first == last ? std::string_view()
                         : text.substr(cps[first].begin, cps[last - 1].end - cps[first].begin);
}

// The second word of the head, words being separated by white space.
std::string status_of(std::string_view head) {
    std::vector<std::string> words(1);
    for (const auto& cp : code_points(head)) {
        if (is_white_space(cp.value)) {
            if (!words.back().empty()) {
                words.emplace_back();
            }
        } else {
            words.back() += head.substr(cp.begin, cp.end - cp.begin);
        }
    }
    return words.size() > 1 ? words[1] : std::string();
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
    return platform::port_override("ZILK_MCP_PORT").value_or(launcher::mcp_port);
}

// Prints one answer; false when standard output cannot take it.
bool print_answer(const std::optional<std::string>& answer) {
    if (!answer) {
        return true;
    }
    return platform::write_standard_output(std::string(*answer) + "\n");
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

int run_mcp_relay() {
    McpExchange exchange = [](std::string_view request) {
        return platform::tcp_exchange_loopback(endpoint_port(), request, receive_timeout);
    };
    // Answers false when the relay must stop.
    auto handle = [&](std::string line) {
        if (!is_valid_utf8(line)) {
            return false;
        }
        return print_answer(answer_mcp_line(line, exchange));
    };
    std::string pending;
    for (;;) {
        auto chunk = platform::read_standard_input();
        if (!chunk) {
            return 0;
        }
        if (chunk->empty()) {
            break;
        }
        pending += *chunk;
        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            size_t end = nl > start && pending[nl - 1] == '\r' ? nl - 1 : nl;
            if (!handle(pending.substr(start, end - start))) {
                return 0;
            }
        }
        pending.erase(0, start);
    }
    if (!pending.empty()) {
        (void)handle(pending);
    }
    return 0;
}

} // namespace zilk::core
