#include "agent/launcher/mcp_http.hpp"

#include "base/text.hpp"
#include "base/unicode_case.hpp"
#include "base/utf.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <vector>

namespace zilk::launcher {

namespace {

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> found;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ascii_space(text[i])) {
            ++i;
        }
        size_t begin = i;
        while (i < text.size() && !is_ascii_space(text[i])) {
            ++i;
        }
        if (i > begin) {
            found.push_back(text.substr(begin, i - begin));
        }
    }
    return found;
}

std::string_view reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 202:
        return "Accepted";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 415:
        return "Unsupported Media Type";
    default:
        return "Service Unavailable";
    }
}

} // namespace

const std::string* McpHttpRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
}

void McpRequestReader::fail(std::string text) {
    status_ = Status::failed;
    error_ = std::move(text);
}

void McpRequestReader::take_line(std::string_view line) {
    if (!is_valid_utf8(line)) {
        fail("stream did not contain valid UTF-8");
        return;
    }
    head_bytes_ += line.size();
    if (first_line_) {
        first_line_ = false;
        auto parts = words(line);
        if (parts.empty()) {
            fail("empty request");
            return;
        }
        if (parts.size() < 2) {
            fail("no path");
            return;
        }
        request_.method = std::string(parts[0]);
        request_.path = std::string(parts[1].substr(0, parts[1].find('?')));
        return;
    }
    if (head_bytes_ > largest_mcp_head) {
        fail("bad headers");
        return;
    }
    std::string_view text = line;
    while (!text.empty() && is_ascii_space(text.back())) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        in_head_ = false;
        std::optional<uint64_t> length;
        if (auto* value = request_.header("content-length")) {
            length = read_content_length(*value);
        }
        if (length.value_or(0) > largest_mcp_body) {
            fail("body too large");
            return;
        }
        body_length_ = static_cast<size_t>(length.value_or(0));
        request_.body.reserve(body_length_);
        if (body_length_ == 0) {
            status_ = Status::done;
        }
        return;
    }
    auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    request_.headers[ascii_lower(trim_ascii_space(text.substr(0, colon)))] =
        std::string(trim_ascii_space(text.substr(colon + 1)));
}

size_t McpRequestReader::feed(std::string_view bytes) {
    size_t used = 0;
    while (status_ == Status::reading && used < bytes.size()) {
        std::string_view rest = bytes.substr(used);
        if (in_head_) {
            auto end = rest.find('\n');
            size_t take = end == std::string_view::npos ? rest.size() : end + 1;
            // A line still without its end is bounded too, so that a peer cannot make us hold
            // more than the head's limit.
            if (head_bytes_ + line_.size() + take > largest_mcp_head) {
                used += take;
                fail("bad headers");
                break;
            }
            line_.append(rest.substr(0, take));
            used += take;
            if (end != std::string_view::npos) {
                std::string line = std::move(line_);
                line_.clear();
                take_line(line);
            }
            continue;
        }
        size_t take = std::min(rest.size(), body_length_ - request_.body.size());
        request_.body.append(rest.substr(0, take));
        used += take;
        if (request_.body.size() == body_length_) {
            status_ = Status::done;
        }
    }
    return used;
}

void McpRequestReader::finish() {
    if (status_ != Status::reading) {
        return;
    }
    // What came without a line end is a line of its own (the request line, even when empty).
    if (in_head_ && (first_line_ || !line_.empty())) {
        std::string line = std::move(line_);
        line_.clear();
        take_line(line);
        if (status_ != Status::reading) {
            return;
        }
    }
    fail(in_head_ ? "bad headers" : "early eof");
}

std::optional<uint64_t> read_content_length(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

bool is_loopback_host(std::string_view value) {
    if (auto scheme = value.find("://"); scheme != std::string_view::npos) {
        value.remove_prefix(scheme + 3);
    }
    std::string text = ascii_lower(value);
    std::string host;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        host = close == std::string::npos ? text + "]" : text.substr(0, close + 1);
    } else {
        host = text.substr(0, text.find(':'));
    }
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

std::string debug_form(std::string_view value) {
    // The peer's own text: the log's quoting keeps it on its line and cuts it short.
    return "Some(" + platform::log_quoted(value) + ")";
}

std::optional<int> check_mcp_request(const McpHttpRequest& request) {
    if (request.path != "/mcp") {
        return 404;
    }
    const std::string* host = request.header("host");
    const std::string* origin = request.header("origin");
    // A sandboxed frame or a page opened from a file sends the origin "null": it is a web page
    // like any other and is refused like one.
    bool refused = (host && !is_loopback_host(*host)) || (origin && !is_loopback_host(*origin));
    if (refused) {
        platform::write_log_line("mcp: refused a request from " +
                                 debug_form(origin ? *origin : *host));
        return 403;
    }
    if (request.method != "POST") {
        return 405;
    }
    // Only a JSON body: a page can send text/plain across origins without asking first.
    const std::string* type = request.header("content-type");
    if (!type || ascii_lower(trim_ascii_space(
                     std::string_view(*type).substr(0, type->find(';')))) != "application/json") {
        return 415;
    }
    return std::nullopt;
}

std::string mcp_http_head(int status, std::size_t body_length) {
    std::string head = fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n",
                                   status, reason(status), body_length);
    if (body_length != 0) {
        head += "Content-Type: application/json\r\n";
    }
    if (status == 405) {
        head += "Allow: POST\r\n";
    }
    head += "\r\n";
    return head;
}

std::string mcp_http_answer(int status, std::string_view body) {
    return mcp_http_head(status, body.size()) + std::string(body);
}

std::string mcp_read_failure_body(std::string_view text) {
    return to_compact_json(Json{{"error", text}});
}

} // namespace zilk::launcher
