#pragma once
// The page interface carried over the system web view's message channel. The page posts each
// call as a JSON object {id, command, args}; the shell answers {id, ok, value | error} and sends
// events as {event, payload}, each as one JSON message to the window's page. Pages are served
// from the shell's own origin, and a call's standing is decided by the URL of the document
// that posted it, as the web view reports it: only that origin's pages speak for a window.
#include "shell/backend.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zilk::shell {

// The origin of the carried pages in the web view. A secure origin: the pages' clipboard and
// storage need one.
inline constexpr std::string_view page_origin = "https://zilk.localhost";

// The URL a window loads for its carried page ("settings/index.html").
std::string page_url(std::string_view page);

// The request filter under which the web view hands the page requests to the shell.
std::string page_request_filter();

// Whether a document URL belongs to the shell's own origin: exactly its scheme and host, no
// port, no user information.
bool is_own_origin(std::string_view document_url);

struct PageCall {
    Json id;
    std::string command;
    Json args;
};

// One message from a page. Nothing (no answer at all) for a message that is not one JSON
// object with a string `command`, or that the JSON reader refuses (too deeply nested, text
// after the value).
std::optional<PageCall> parse_page_call(std::string_view message);

// A call that the JSON reader refused only because its value nests too deeply (`error` is the
// reader's reason): what its top level tells, so that the page's call is answered instead of
// left waiting for ever. None when it holds no usable id and command, or is no JSON object
// for any other reason.
struct UnreadPageCall {
    Json id;
    std::string command;
};
std::optional<UnreadPageCall> read_too_deep_page_call(std::string_view message,
                                                      const std::string& error);
// The rejection of such a call, as for any malformed call.
std::string too_deep_call_error(const UnreadPageCall& call, const std::string& error);

std::string reply_message(const Json& id, bool ok, const Json& value);
std::string event_message(std::string_view event, const Json& payload);
// Tells the page that its window began to show or was hidden, and when (milliseconds since 1970
// on the system's precise clock): the browser tells it the change, but not when it was.
std::string window_message(bool visible, int64_t at);

// Sends one message to the page of a window; may be called from any thread.
using PageSend = std::function<void(std::string message)>;

// Hands one message of the page in window `label` to the shell. Runs on the main thread.
void dispatch_page_message(BackendHost& host, const std::string& label, std::string_view message,
                           std::string_view document_url, PageSend send);

} // namespace zilk::shell
