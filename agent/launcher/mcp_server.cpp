#include <utility> // before Asio: Boost 1.74's coroutine support needs it under GCC 12

#include "agent/launcher/mcp_server.hpp"

#include "agent/core/listener.hpp"
#include "agent/core/log.hpp"
#include "agent/launcher/mcp_http.hpp"
#include "agent/launcher/mcp_protocol.hpp"
#include "platform/port_override.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <vector>

namespace zilk::launcher {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::redirect_error;
using asio::use_awaitable;
using boost::system::error_code;

// What the listeners and their connections share. Touched on the runtime's I/O thread only.
struct McpServer {
    core::Runtime& runtime;
    McpToolCaller tools;
    McpLimits limits;
    std::size_t held = 0;
};

struct McpEndpoint::Listener {
    std::shared_ptr<McpServer> server;
    std::string address;
    uint16_t port = 0;
    std::unique_ptr<tcp::acceptor> acceptor; // on the I/O thread
    bool stopped = false;                    // on the I/O thread
};

namespace {

// A task that throws has broken an invariant: let it end the process instead of vanishing.
void rethrow(std::exception_ptr error) {
    if (error) {
        std::rethrow_exception(error);
    }
}

// Where a tool's answer waits for the connection's task, on the I/O thread.
struct ToolWait {
    explicit ToolWait(const asio::any_io_executor& executor)
        : timer(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool done = false;
    Json answer;
};

void start_tool(const std::shared_ptr<McpServer>& server, std::shared_ptr<const McpToolCall> call,
                std::shared_ptr<ToolWait> wait) {
    server->runtime.post([server, call, wait] {
        server->tools(call->name, call->arguments, [call, wait](Result<Json> outcome) {
            Json answer = answer_mcp_tool_call(*call, outcome);
            asio::post(wait->timer.get_executor(), [wait, answer = std::move(answer)]() mutable {
                wait->answer = std::move(answer);
                wait->done = true;
                wait->timer.cancel();
            });
        });
    });
}

// Runs the tool on the runtime's pool and resumes on the I/O thread with the whole answer.
awaitable<Json> call_tool(std::shared_ptr<McpServer> server,
                          std::shared_ptr<const McpToolCall> call) {
    auto wait = std::make_shared<ToolWait>(co_await asio::this_coro::executor);
    start_tool(server, std::move(call), wait);
    error_code ec;
    while (!wait->done) {
        co_await wait->timer.async_wait(redirect_error(use_awaitable, ec));
    }
    co_return std::move(wait->answer);
}

awaitable<std::optional<Json>> answer_one(std::shared_ptr<McpServer> server, const Json& request) {
    auto prepared = prepare_mcp_request(request);
    if (auto* answer = std::get_if<Json>(&prepared)) {
        co_return std::move(*answer);
    }
    if (auto* call = std::get_if<McpToolCall>(&prepared)) {
        co_return co_await call_tool(server, std::make_shared<const McpToolCall>(std::move(*call)));
    }
    co_return std::nullopt;
}

// The status and body for a request that was read whole.
awaitable<std::pair<int, std::string>> answer_request(std::shared_ptr<McpServer> server,
                                                      const McpHttpRequest& request) {
    if (auto refused = check_mcp_request(request)) {
        co_return std::pair{*refused, std::string()};
    }
    auto body = parse_json(request.body);
    if (!body) {
        co_return std::pair{400, to_compact_json(make_rpc_error(nullptr, -32700, "not JSON"))};
    }
    if (body->is_array()) {
        Json answers = Json::array();
        for (const auto& element : *body) {
            if (auto answer = co_await answer_one(server, element)) {
                answers.push_back(std::move(*answer));
            }
        }
        if (answers.empty()) {
            co_return std::pair{202, std::string()};
        }
        co_return std::pair{200, to_compact_json(answers)};
    }
    if (auto answer = co_await answer_one(server, *body)) {
        co_return std::pair{200, to_compact_json(*answer)};
    }
    co_return std::pair{202, std::string()};
}

// One accepted connection and the time it is given. Shared with the timer's handler, which
// may run after the connection's task has ended.
struct McpConnection {
    explicit McpConnection(tcp::socket socket)
        : socket(std::move(socket)), timer(this->socket.get_executor()) {}
    tcp::socket socket;
    asio::steady_timer timer;
    uint64_t round = 0; // a time that ran out as it was called off must not act
};

// Closes the socket when the time runs out, unless `call_off` comes first.
void arm(const std::shared_ptr<McpConnection>& connection, std::chrono::milliseconds time) {
    connection->timer.expires_after(time);
    connection->timer.async_wait([weak = std::weak_ptr<McpConnection>(connection),
                                  round = ++connection->round](error_code ec) {
        auto held = weak.lock();
        if (!ec && held && held->round == round) {
            error_code ignored;
            held->socket.close(ignored);
        }
    });
}

void call_off(McpConnection& connection) {
    ++connection.round;
    connection.timer.cancel();
}

// Writes the answer, ends our side and reads what the peer still sends until it closes (or the
// time is up), so that closing with unread bytes does not reset the answer away.
awaitable<void> finish_connection(std::shared_ptr<McpConnection> connection, std::string answer) {
    auto& socket = connection->socket;
    error_code ec;
    co_await asio::async_write(socket, asio::buffer(answer), redirect_error(use_awaitable, ec));
    if (!ec) {
        socket.shutdown(tcp::socket::shutdown_send, ec);
    }
    std::vector<char> discard(8192);
    while (!ec) {
        co_await socket.async_read_some(asio::buffer(discard), redirect_error(use_awaitable, ec));
    }
    call_off(*connection);
    socket.close(ec);
}

// The listener counted the connection in `held` when it took it.
awaitable<void> serve_mcp_connection(std::shared_ptr<McpServer> server, tcp::socket accepted) {
    struct Release {
        McpServer& server;
        ~Release() { --server.held; }
    } release{*server};

    auto connection = std::make_shared<McpConnection>(std::move(accepted));
    auto& socket = connection->socket;
    // A peer that does not finish its request in time is closed without an answer.
    arm(connection, server->limits.request_time);

    McpRequestReader reader;
    std::vector<char> buffer(8192); // reads go through an 8 KiB buffer
    error_code ec;
    while (reader.status() == McpRequestReader::Status::reading) {
        size_t n = co_await socket.async_read_some(asio::buffer(buffer),
                                                   redirect_error(use_awaitable, ec));
        if (ec == asio::error::eof) {
            reader.finish();
            ec = {};
            break;
        }
        if (ec) {
            break;
        }
        reader.feed(std::string_view(buffer.data(), n));
    }
    if (!socket.is_open()) {
        co_return; // timed out
    }
    std::string answer;
    if (ec) {
        answer = mcp_http_answer(400, mcp_read_failure_body(ec.message()));
    } else if (reader.status() == McpRequestReader::Status::failed) {
        answer = mcp_http_answer(400, mcp_read_failure_body(reader.error()));
    } else {
        // The time bounds the request only: a tool may take longer.
        call_off(*connection);
        auto [status, body] = co_await answer_request(server, reader.request());
        answer = mcp_http_answer(status, body);
        // The peer gets the time again to take the answer and close.
        arm(connection, server->limits.request_time);
    }
    co_await finish_connection(connection, std::move(answer));
}

awaitable<void> refuse_connection(tcp::socket socket) {
    static const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: "
                                    "0\r\nConnection: close\r\n\r\n";
    error_code ec;
    co_await asio::async_write(socket, asio::buffer(busy), redirect_error(use_awaitable, ec));
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
}

awaitable<void> serve_mcp_listener(std::shared_ptr<McpEndpoint::Listener> listener) {
    auto& context = listener->server->runtime.context();
    asio::steady_timer pause(context);
    for (;;) {
        error_code ec;
        tcp::socket socket =
            co_await listener->acceptor->async_accept(context, redirect_error(use_awaitable, ec));
        if (listener->stopped) {
            co_return;
        }
        if (ec) {
            core::write_log_line(fmt::format("mcp: accept failed: {}", ec.message()));
            // Out of sockets or handles: a moment's pause instead of spinning on the error.
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(redirect_error(use_awaitable, ec));
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        if (listener->server->held >= listener->server->limits.connections) {
            asio::co_spawn(context, refuse_connection(std::move(socket)), rethrow);
            continue;
        }
        ++listener->server->held;
        asio::co_spawn(context, serve_mcp_connection(listener->server, std::move(socket)), rethrow);
    }
}

void start_listener(const std::shared_ptr<McpEndpoint::Listener>& listener) {
    auto& context = listener->server->runtime.context();
    asio::post(context, [listener, &context] {
        if (listener->stopped) {
            return;
        }
        listener->acceptor = std::make_unique<tcp::acceptor>(context);
        error_code ec;
        auto address = asio::ip::make_address(listener->address, ec);
        if (!ec) {
            ec = core::bind_listener(*listener->acceptor, tcp::endpoint(address, listener->port));
        }
        if (ec) {
            core::write_log_line(fmt::format("mcp: cannot bind {} port {}: {}", listener->address,
                                             listener->port, ec.message()));
            return;
        }
        core::write_log_line(
            fmt::format("mcp: listening on {} port {}", listener->address, listener->port));
        asio::co_spawn(context, serve_mcp_listener(listener), rethrow);
    });
}

// Logs the stop once the listeners are closed, so that whoever reads the line finds the port
// refusing connections.
void stop_listeners(core::Runtime& runtime,
                    std::vector<std::shared_ptr<McpEndpoint::Listener>> listeners) {
    asio::post(runtime.context(), [listeners = std::move(listeners)] {
        for (const auto& listener : listeners) {
            listener->stopped = true;
            if (listener->acceptor) {
                error_code ignored;
                listener->acceptor->close(ignored);
            }
        }
        core::write_log_line("mcp: turned off");
    });
}

} // namespace

uint16_t mcp_endpoint_port() {
    return platform::port_override("ZILK_MCP_PORT").value_or(mcp_port);
}

McpEndpoint::McpEndpoint(McpEndpointOptions options) : options_(std::move(options)) {
    if (options_.port == 0) {
        options_.port = mcp_endpoint_port();
    }
}

McpEndpoint::~McpEndpoint() = default;

void McpEndpoint::apply_setting() {
    std::lock_guard guard(listeners_lock_);
    if (options_.enabled()) {
        if (!listeners_.empty()) {
            return;
        }
        auto server = std::make_shared<McpServer>(
            McpServer{*options_.runtime, options_.tools, options_.limits, 0});
        for (const char* address : {"127.0.0.1", "::1"}) {
            auto listener = std::make_shared<Listener>();
            listener->server = server;
            listener->address = address;
            listener->port = options_.port;
            start_listener(listener);
            listeners_.push_back(std::move(listener));
        }
        return;
    }
    if (!listeners_.empty()) {
        stop_listeners(*options_.runtime, std::move(listeners_));
        listeners_.clear();
    }
}

} // namespace zilk::launcher
