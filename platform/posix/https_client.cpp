// The stand-in HTTPS client on libcurl. It trusts the system's certificate store; like the curl
// tool, it also takes a certificate bundle from CURL_CA_BUNDLE (tests point it at their own
// certificate authority).
#include "platform/https_client.hpp"
#include "platform/environment.hpp"
#include "platform/rate_floor.hpp"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <mutex>
#include <system_error>

namespace zilk::platform {

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

std::optional<uint64_t> parse_length(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
        value.remove_suffix(1);
    }
    if (value.empty() || value.size() > 19) {
        return std::nullopt;
    }
    uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

// One request's progress through curl's callbacks.
struct Transfer {
    CURL* curl = nullptr;
    const HttpsGet* request = nullptr;
    std::optional<HttpsHead> head; // set once the final answer's head is complete
    std::optional<uint64_t> block_length;
    bool block_has_location = false;
    bool stopped = false; // a callback of the caller ended the request
    // The rate floor's watch, and the body bytes it has been told of.
    RateFloorWatch floor{RateFloor{}, std::chrono::steady_clock::now()};
    curl_off_t counted = 0;
    bool too_slow = false;
};

// Called by curl about once a second even while nothing arrives, so the floor is checked
// on a stalled transfer too.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    auto now = std::chrono::steady_clock::now();
    if (received < t->counted) {
        t->counted = received; // a redirect starts its body again
    }
    t->floor.add(static_cast<uint64_t>(received - t->counted), now);
    t->counted = received;
    if (t->floor.failed(now)) {
        t->too_slow = true;
        return 1;
    }
    return 0;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (starts_with_nocase(line, "http/")) {
        t->block_length.reset();
        t->block_has_location = false;
    } else if (starts_with_nocase(line, "content-length:")) {
        t->block_length = parse_length(line.substr(15));
    } else if (starts_with_nocase(line, "location:")) {
        t->block_has_location = true;
    } else if ((line == "\r\n" || line == "\n") && !t->head) {
        long code = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
        bool interim = code / 100 == 1;
        bool followed = code / 100 == 3 && t->block_has_location;
        if (!interim && !followed) {
            t->head = HttpsHead{static_cast<int>(code), t->block_length};
            if (t->request->on_head && !t->request->on_head(*t->head)) {
                t->stopped = true;
                return 0;
            }
        }
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->head) {
        return size * count; // the body of a redirect that curl follows
    }
    if (t->request->on_chunk && !t->request->on_chunk(std::string_view(data, size * count))) {
        t->stopped = true;
        return 0;
    }
    return size * count;
}

class CurlClient final : public HttpsClient {
public:
    explicit CurlClient(HttpsClientOptions options) : options_(std::move(options)) {}

    std::expected<HttpsHead, HttpsError> get(const HttpsGet& request) override {
        CURL* curl = curl_easy_init();
        if (!curl) {
            return std::unexpected(HttpsError{HttpsFailure::no_answer, "curl_easy_init failed"});
        }
        Transfer t;
        t.curl = curl;
        t.request = &request;
        // curl's own account of a failure, naming the system's reason ("Connection refused").
        char reason[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, reason);
        auto timeout = request.timeout.count() > 0 ? request.timeout : options_.timeout;
        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(options_.max_redirects));
        curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // A proxy's answer to CONNECT must not pass for the site's head.
        curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        if (request.floor.bytes > 0) {
            t.floor = RateFloorWatch(request.floor, std::chrono::steady_clock::now());
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
        }
        auto bundle = environment_variable("CURL_CA_BUNDLE");
        if (bundle && !bundle->empty()) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, bundle->c_str());
        }
        CURLcode code = curl_easy_perform(curl);
        if (code == CURLE_OK && !t.head) {
            // An answer with an empty body: the head is complete now.
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            t.head = HttpsHead{static_cast<int>(status), t.block_length};
            if (request.on_head) {
                request.on_head(*t.head);
            }
        }
        std::string detail = reason[0] ? reason : curl_easy_strerror(code);
        // curl names the step that failed; for a failed connection, send or receive, the
        // system's own error says why.
        long os_error = 0;
        bool socket_failed =
            code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR;
        if (socket_failed && curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK &&
            os_error != 0) {
            detail += " (" + std::system_category().message(static_cast<int>(os_error)) + ")";
        }
        curl_easy_cleanup(curl);
        if (code == CURLE_OK || t.stopped) {
            return *t.head;
        }
        auto kind = t.too_slow ? HttpsFailure::too_slow
                    : t.head   ? HttpsFailure::body_broken
                               : HttpsFailure::no_answer;
        return std::unexpected(HttpsError{kind, detail});
    }

private:
    HttpsClientOptions options_;
};

} // namespace

Result<std::unique_ptr<HttpsClient>> make_https_client(const HttpsClientOptions& options) {
    static std::once_flag once;
    static CURLcode init = CURLE_OK;
    std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init != CURLE_OK) {
        return fail(curl_easy_strerror(init));
    }
    return std::make_unique<CurlClient>(options);
}

} // namespace zilk::platform
