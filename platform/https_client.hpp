#pragma once
// A small HTTPS client for GET requests whose bodies arrive chunk by chunk. It speaks HTTPS
// only (redirects included), checks certificates against the system's trust, follows at most
// the configured number of redirects and bounds each whole request by a time-out.
#include "base/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zilk::platform {

// The head of the final answer, after redirects.
struct HttpsHead {
    int status = 0;
    std::optional<uint64_t> content_length;
};

enum class HttpsFailure {
    no_answer,   // no head arrived: no connection, TLS refused, too many redirects, time-out
    body_broken, // the head arrived, then the body broke off or the time-out struck
    too_slow,    // the transfer fell below the request's rate floor
};

// The least a transfer must keep up: `bytes` of the body within `window`, counted from the
// start of connecting and again from each time that many have arrived. A transfer that lets a
// window pass with fewer ends as too slow. No floor while `bytes` is 0.
struct RateFloor {
    uint64_t bytes = 0;
    std::chrono::milliseconds window{0};
};

struct HttpsError {
    HttpsFailure kind = HttpsFailure::no_answer;
    std::string detail; // for diagnostics only; users see the caller's own texts
};

struct HttpsGet {
    std::string url;
    // 0 means the client's own time-out. Counted from the start of connecting to the last byte.
    std::chrono::milliseconds timeout{0};
    // Called once with the final head; false ends the request without reading the body.
    std::function<bool(const HttpsHead&)> on_head;
    // Called for each piece of the body; false ends the request at once.
    std::function<bool(std::string_view)> on_chunk;
    RateFloor floor;
};

struct HttpsClientOptions {
    std::string user_agent;
    std::chrono::milliseconds timeout{20000};
    int max_redirects = 10;
};

class HttpsClient {
public:
    virtual ~HttpsClient() = default;
    // Answers the final head when the request ended normally or a callback ended it.
    virtual std::expected<HttpsHead, HttpsError> get(const HttpsGet& request) = 0;
};

Result<std::unique_ptr<HttpsClient>> make_https_client(const HttpsClientOptions& options);

} // namespace zilk::platform
