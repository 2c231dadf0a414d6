#include "shell/headless/page_host.hpp"

#include "platform/environment.hpp"
#include "shell/headless/records.hpp"
#include "shell/page_channel.hpp"
#include "shell/page_interface.hpp"

#include <utility> // before Asio, for GCC 12

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <cstdio>
#include <deque>
#include <thread>

namespace zilk::shell::headless {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

constexpr std::string_view interface_path = "/__zilk/interface.js";
constexpr std::string_view init_path = "/__zilk/init.js";
constexpr std::string_view socket_path = "/__zilk/ws";

// "/{label}/{rest}" split into the label and "/{rest}".
std::pair<std::string, std::string> split_target(std::string_view target) {
    if (target.empty() || target[0] != '/') {
        return {};
    }
    auto slash = target.find('/', 1);
    if (slash == std::string_view::npos) {
        return {std::string(target.substr(1)), "/"};
    }
    return {std::string(target.substr(1, slash - 1)), std::string(target.substr(slash))};
}

// What a window's page is told of its window: whether it shows and has the focus, and since
// when it shows or is hidden (milliseconds since 1970).
Json window_state(bool visible, bool focused, int64_t at) {
    return Json{{"window", {{"visible", visible}, {"focused", focused}, {"at", at}}}};
}

// The page interface and the window's own start script load first, from the same origin, so
// that the page's policy lets them run. The interface takes the window's state as the page
// loads from its tag; the changes come over the socket.
std::string with_interface(std::string html, const std::string& label, const WindowRecord& window) {
    auto flag = [](bool on) { return on ? "true" : "false"; };
    const std::string tags =
        "<script src=\"/" + label + std::string(interface_path) + "\" data-visible=\"" +
        flag(window.page_visible) + "\" data-focused=\"" + flag(window.focused) +
        "\"></script><script src=\"/" + label + std::string(init_path) + "\"></script>";
    auto head = html.find("<head>");
    if (head != std::string::npos) {
        html.insert(head + 6, tags);
    } else {
        html.insert(0, tags);
    }
    return html;
}

class PageSocket : public std::enable_shared_from_this<PageSocket> {
public:
    PageSocket(tcp::socket socket, std::string label, bool own_origin, BackendHost& host)
        : ws_(std::move(socket)), label_(std::move(label)), own_origin_(own_origin), host_(host) {}

    ~PageSocket() {
        remove_event_sink(sink_);
        remove_window_state_sink(state_sink_);
    }

    void start(http::request<http::string_body> request) {
        ws_.text(true);
        // A message goes whole, as the web view hands it over; in frames of the default 4 KiB
        // a large answer (a catalogue of 12,000 items) takes hundreds of writes.
        ws_.auto_fragment(false);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec) {
                return;
            }
            std::weak_ptr<PageSocket> weak = self;
            self->sink_ = add_event_sink(
                [weak](const std::string& label, const std::string& event, const Json& payload) {
                    auto socket = weak.lock();
                    if (socket && label == socket->label_) {
                        socket->send(Json{{"event", event}, {"payload", payload}});
                    }
                });
            if (!self->own_origin_) {
                self->read(); // no page: there is no window to tell it of
                return;
            }
            // The window's changes come from the browser in the web view, not over its message
            // channel: here they come over the socket. Its state now is read on the main
            // thread, where it changes, so that no change is told before an older state.
            self->state_sink_ = add_window_state_sink(
                [weak](const std::string& label, bool visible, bool focused, int64_t at) {
                    auto socket = weak.lock();
                    if (socket && label == socket->label_) {
                        socket->send(window_state(visible, focused, at));
                    }
                });
            post_to_main([weak] {
                auto socket = weak.lock();
                auto window = socket ? window_record(socket->label_) : std::nullopt;
                if (window) {
                    socket->send(window_state(window->page_visible, window->focused,
                                              window->page_changed_at));
                }
            });
            self->read();
        });
    }

private:
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) {
                remove_event_sink(self->sink_);
                remove_window_state_sink(self->state_sink_);
                return;
            }
            std::string text = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            self->handle(text);
            self->read();
        });
    }

    void handle(const std::string& text) {
        auto message = parse_json(text);
        if (!message) {
            if (auto unread = read_too_deep_page_call(text, message.error())) {
                send(Json{{"id", unread->id},
                          {"ok", false},
                          {"error", too_deep_call_error(*unread, message.error())}});
            }
            return;
        }
        if (!message->is_object()) {
            return;
        }
        Json id = message->contains("id") ? (*message)["id"] : Json(nullptr);
        std::string command = json_string_or(*message, "command", "");
        Json args = message->contains("args") ? (*message)["args"] : Json::object();
        auto self = shared_from_this();
        Reply reply([self, id](bool ok, Json value) {
            Json answer{{"id", id}, {"ok", ok}};
            answer[ok ? "value" : "error"] = std::move(value);
            self->send(std::move(answer));
        });
        bool posted = post_to_main([self, command, args, reply] {
            self->host_.on_page_invoke(self->label_, command, args, self->own_origin_, reply);
        });
        if (!posted) {
            reply.reject("the window shell is not running");
        }
    }

    // Thread-safe.
    void send(Json message) {
        auto executor = ws_.get_executor();
        asio::post(executor, [self = shared_from_this(), text = to_compact_json(message)] {
            self->outbox_.push_back(text);
            if (self->outbox_.size() == 1) {
                self->write();
            }
        });
    }

    void write() {
        ws_.async_write(asio::buffer(outbox_.front()),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                            if (ec) {
                                return;
                            }
                            self->outbox_.pop_front();
                            if (!self->outbox_.empty()) {
                                self->write();
                            }
                        });
    }

    websocket::stream<tcp::socket> ws_;
    std::string label_;
    bool own_origin_;
    BackendHost& host_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    int sink_ = 0;
    int state_sink_ = 0;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket socket, BackendHost& host, int port)
        : socket_(std::move(socket)), host_(host), port_(port) {}

    void start() { read(); }

private:
    void read() {
        request_ = {};
        http::async_read(socket_, buffer_, request_,
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (!ec) {
                                 self->handle();
                             }
                         });
    }

    void handle() {
        auto target = request_.target();
        auto [label, path] = split_target(std::string_view(target.data(), target.size()));
        if (websocket::is_upgrade(request_)) {
            // Only pages of this host's own origin speak for a window and hear its events: a
            // page of another origin is refused before it can send anything. A client that is
            // no page (it names no origin) gets the permissions of a foreign page.
            bool own = false;
            for (auto it = request_.find(http::field::origin);
                 it != request_.end() && it->name() == http::field::origin; ++it) {
                if (it->value() != "http://127.0.0.1:" + std::to_string(port_)) {
                    return respond(403, "text/plain", std::nullopt, "forbidden");
                }
                own = true;
            }
            if (path == socket_path && window_record(label)) {
                std::make_shared<PageSocket>(std::move(socket_), label, own, host_)
                    ->start(std::move(request_));
                return;
            }
            return respond(404, "text/plain", std::nullopt, "no such window");
        }
        auto window = window_record(label);
        if (!window) {
            return respond(404, "text/plain", std::nullopt, "no window labelled " + label);
        }
        if (path == interface_path) {
            return respond(200, "text/javascript", std::nullopt,
                           std::string(websocket_page_interface_script()));
        }
        if (path == init_path) {
            return respond(200, "text/javascript", std::nullopt,
                           window->options.initialization_script);
        }
        PageResponse page = host_.serve_page(PageRequest{path});
        if (page.status == 200 && page.content_type == "text/html") {
            page.body = with_interface(std::move(page.body), label, *window);
        }
        respond(page.status, page.content_type, page.content_security_policy, std::move(page.body));
    }

    void respond(int status, const std::string& type, const std::optional<std::string>& policy,
                 std::string body) {
        auto response = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(status), request_.version());
        response->set(http::field::content_type, type);
        if (policy) {
            response->set("Content-Security-Policy", *policy);
        }
        response->set(http::field::cache_control, "no-store");
        // A refused upgrade ends its connection.
        response->keep_alive(request_.keep_alive() && !websocket::is_upgrade(request_));
        response->body() = std::move(body);
        response->prepare_payload();
        http::async_write(socket_, *response,
                          [self = shared_from_this(), response](beast::error_code ec, size_t) {
                              if (!ec && response->keep_alive()) {
                                  self->read();
                              }
                          });
    }

    tcp::socket socket_;
    BackendHost& host_;
    int port_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
};

class Host final : public PageHost {
public:
    Host(BackendHost& host, int port)
        : host_(host), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(),
                                                    static_cast<unsigned short>(port))) {
        port_ = acceptor_.local_endpoint().port();
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }

    ~Host() override {
        io_.stop();
        thread_.join();
    }

    int port() const override { return port_; }

private:
    void accept() {
        acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec) {
                return;
            }
            std::make_shared<HttpSession>(std::move(socket), host_, port_)->start();
            accept();
        });
    }

    BackendHost& host_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    int port_ = 0;
};

} // namespace

std::unique_ptr<PageHost> start_page_host(BackendHost& host, int port) {
    try {
        return std::make_unique<Host>(host, port);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::unique_ptr<PageHost> start_page_host_from_environment(BackendHost& host) {
    auto value = platform::environment_variable("ZILK_PAGE_HOST");
    if (!value || value->empty()) {
        return nullptr;
    }
    int port = 0;
    auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), port);
    if (error != std::errc() || end != value->data() + value->size() || port < 0 || port > 65535) {
        std::fprintf(stderr, "page-host: bad port \"%s\"\n", value->c_str());
        return nullptr;
    }
    auto page_host = start_page_host(host, port);
    if (!page_host) {
        std::fprintf(stderr, "page-host: cannot listen on port %d\n", port);
    } else if (port == 0) {
        std::fprintf(stderr, "page-host: port %d\n", page_host->port());
    }
    return page_host;
}

} // namespace zilk::shell::headless
