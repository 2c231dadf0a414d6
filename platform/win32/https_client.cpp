// The HTTPS client on WinHTTP, with the system's TLS and certificate trust. WinHTTP bounds each
// phase separately, so every blocking call is given what is left of the request's own time-out.
#include "platform/https_client.hpp"
#include "platform/rate_floor.hpp"
#include "platform/win32/wide.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>

namespace zilk::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct HandleCloser {
    void operator()(void* h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::unexpected<HttpsError> failure(HttpsFailure kind, std::string_view what) {
    // WinHTTP's own errors have their texts in its module, not among the system's.
    std::string reason = system_error_text(GetLastError(), GetModuleHandleW(L"winhttp.dll"));
    return std::unexpected(HttpsError{kind, std::string(what) + ": " + reason});
}

// What is left of the time-out, rounded up so that a wait never ends before its time, and at
// least 1 ms so that WinHTTP does not take 0 as "forever".
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 1, 0x7fffffff));
}

void limit_waits(HINTERNET request, Clock::time_point deadline) {
    int ms = remaining_ms(deadline);
    WinHttpSetTimeouts(request, ms, ms, ms, ms);
    DWORD value = static_cast<DWORD>(ms);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value, sizeof value);
}

// The request's rate floor (RateFloorWatch). WinHTTP cannot wait on after one of its
// time-outs, so no wait may outlast the current window: each wait ends at the earlier of the
// request's deadline and the window's end, and a window's end passed with too few bytes is the
// floor's failure.
std::unexpected<HttpsError> too_slow() {
    return std::unexpected(HttpsError{HttpsFailure::too_slow, "below the rate floor"});
}

// A wait that failed. WinHTTP's own timer can fire a little before this clock has passed the
// window's end; a time-out of a wait that the window's end limited is the floor's failure all
// the same, as no bytes came for the rest of the window.
std::unexpected<HttpsError> wait_failed(const RateFloorWatch& floor, Clock::time_point deadline,
                                        HttpsFailure kind, std::string_view what) {
    DWORD error = GetLastError();
    if (floor.failed(Clock::now()) ||
        (error == ERROR_WINHTTP_TIMEOUT && floor.wait_end(deadline) < deadline)) {
        return too_slow();
    }
    SetLastError(error);
    return failure(kind, what);
}

std::optional<uint64_t> content_length(HINTERNET request) {
    wchar_t text[32] = {};
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                             text, &size, WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    uint64_t n = 0;
    bool any = false;
    for (const wchar_t* p = text; *p; ++p) {
        if (*p < L'0' || *p > L'9' || n > 999999999999999999ULL) {
            return std::nullopt;
        }
        n = n * 10 + static_cast<uint64_t>(*p - L'0');
        any = true;
    }
    return any ? std::optional<uint64_t>(n) : std::nullopt;
}

class WinHttpClient final : public HttpsClient {
public:
    WinHttpClient(HttpsClientOptions options, Handle session)
        : options_(std::move(options)), session_(std::move(session)) {}

    std::expected<HttpsHead, HttpsError> get(const HttpsGet& request) override {
        auto timeout = request.timeout.count() > 0 ? request.timeout : options_.timeout;
        auto deadline = Clock::now() + timeout;
        RateFloorWatch floor(request.floor, Clock::now());

        std::wstring url = widen(request.url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
            return failure(HttpsFailure::no_answer, "bad address");
        }
        if (parts.nScheme != INTERNET_SCHEME_HTTPS) {
            return std::unexpected(HttpsError{HttpsFailure::no_answer, "not https"});
        }
        std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (path.empty()) {
            path = L"/";
        }

        Handle connection(WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
        if (!connection) {
            return failure(HttpsFailure::no_answer, "connect");
        }
        Handle req(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      WINHTTP_FLAG_SECURE));
        if (!req) {
            return failure(HttpsFailure::no_answer, "open request");
        }
        DWORD redirects = static_cast<DWORD>(options_.max_redirects);
        WinHttpSetOption(req.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                         sizeof redirects);
        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
        WinHttpSetOption(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

        limit_waits(req.get(), floor.wait_end(deadline));
        if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
            return wait_failed(floor, deadline, HttpsFailure::no_answer, "send");
        }
        limit_waits(req.get(), floor.wait_end(deadline));
        if (!WinHttpReceiveResponse(req.get(), nullptr)) {
            return wait_failed(floor, deadline, HttpsFailure::no_answer, "receive");
        }
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                 WINHTTP_NO_HEADER_INDEX)) {
            return failure(HttpsFailure::no_answer, "status");
        }
        HttpsHead head{static_cast<int>(status), content_length(req.get())};
        if (request.on_head && !request.on_head(head)) {
            return head;
        }

        std::string buffer(64 * 1024, '\0');
        for (;;) {
            if (Clock::now() >= deadline) {
                return std::unexpected(HttpsError{HttpsFailure::body_broken, "timed out"});
            }
            limit_waits(req.get(), floor.wait_end(deadline));
            // What has come so far, read as it comes: a read of the whole buffer would wait
            // for it to fill, however slowly the bytes trickle in, past every window's end.
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(req.get(), &available)) {
                return wait_failed(floor, deadline, HttpsFailure::body_broken, "read");
            }
            if (available == 0) {
                return head;
            }
            DWORD got = 0;
            if (!WinHttpReadData(req.get(), buffer.data(),
                                 std::min(available, static_cast<DWORD>(buffer.size())), &got)) {
                return wait_failed(floor, deadline, HttpsFailure::body_broken, "read");
            }
            if (got == 0) {
                return head;
            }
            auto now = Clock::now();
            floor.add(got, now);
            if (floor.failed(now)) {
                return too_slow();
            }
            if (request.on_chunk && !request.on_chunk(std::string_view(buffer.data(), got))) {
                return head;
            }
        }
    }

private:
    HttpsClientOptions options_;
    Handle session_;
};

} // namespace

Result<std::unique_ptr<HttpsClient>> make_https_client(const HttpsClientOptions& options) {
    std::wstring agent = widen(options.user_agent);
    HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) {
        // Systems before Windows 8.1 know no automatic proxy.
        session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (!session) {
        return fail(system_error_text(GetLastError()));
    }
    return std::make_unique<WinHttpClient>(options, Handle(session));
}

} // namespace zilk::platform
