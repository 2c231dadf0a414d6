#include <utility> // before Asio: Boost 1.74's coroutine support needs it under GCC 12

#include "agent/launcher/mcp_server.hpp"

#include "agent/core/listener.hpp"
#include "agent/core/peer_places.hpp"
#include "agent/launcher/mcp_http.hpp"
#include "agent/launcher/mcp_protocol.hpp"
#include "platform/log.hpp"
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
#include <map>
#include <vector>

namespace zilk::launcher {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::redirect_error;
using asio::use_awaitable;
using boost::system::error_code;

// One accepted connection: its socket, the time it is given, and what its task waits for.
// Shared with the handlers that may outlive the task (a timer, a tool's answer).
struct McpConnection {
    McpConnection(uint64_t key, tcp::socket socket)
        : key(key), socket(std::move(socket)), timer(this->socket.get_executor()),
          wake(this->socket.get_executor(), asio::steady_timer::time_point::max()) {}
    uint64_t key;
    tcp::socket socket;
    asio::steady_timer timer;
    uint64_t round = 0; // a time that ran out as it was called off must not act
    // Cancelled to wake the task: a tool has answered, or the peer has gone.
    asio::steady_timer wake;
    bool peer_gone = false;
};

// What the listeners and their connections share. Touched on the runtime's I/O thread only.
struct McpServer {
    McpServer(platform::Runtime& runtime, McpToolCaller tools, McpLimits limits,
              std::shared_ptr<const Clock> clock)
        : runtime(runtime), tools(std::move(tools)), limits(limits), clock(std::move(clock)),
          places(limits.connections) {}
    platform::Runtime& runtime;
    McpToolCaller tools;
    McpLimits limits;
    std::shared_ptr<const Clock> clock;
    // A connection settles once its whole request has come.
    core::PeerPlaces places;
    std::map<uint64_t, std::weak_ptr<McpConnection>> connections;
    uint64_t next_key = 1;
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

// Where a tool's answer waits for the connection's task.
struct ToolWait {
    bool done = false;
    Json answer;
};

void start_tool(const std::shared_ptr<McpServer>& server, std::shared_ptr<const McpToolCall> call,
                std::shared_ptr<ToolWait> wait, const std::shared_ptr<McpConnection>& connection) {
    server->runtime.post([server, call, wait, executor = connection->socket.get_executor(),
                          weak = std::weak_ptr<McpConnection>(connection)] {
        server->tools(call->name, call->arguments,
                      [call, wait, executor, weak](Result<Json> outcome) {
                          Json answer = answer_mcp_tool_call(*call, outcome);
                          asio::post(executor, [wait, weak, answer = std::move(answer)]() mutable {
                              wait->answer = std::move(answer);
                              wait->done = true;
                              if (auto connection = weak.lock()) {
                                  connection->wake.cancel();
                              }
                          });
                      });
    });
}

// Runs the tool on the runtime's pool and resumes on the I/O thread with the whole answer, or
// with none once the peer has gone (the tool runs on; its answer is dropped).
awaitable<std::optional<Json>> call_tool(std::shared_ptr<McpServer> server,
                                         std::shared_ptr<McpConnection> connection,
                                         std::shared_ptr<const McpToolCall> call) {
    auto wait = std::make_shared<ToolWait>();
    start_tool(server, std::move(call), wait, connection);
    error_code ec;
    while (!wait->done && !connection->peer_gone) {
        co_await connection->wake.async_wait(redirect_error(use_awaitable, ec));
    }
    if (!wait->done) {
        co_return std::nullopt;
    }
    co_return std::move(wait->answer);
}

// One request's answer: none for a notification or a malformed request, and none either when
// the peer went away while a tool ran (`peer_gone` tells the two apart).
awaitable<std::optional<Json>> answer_one(std::shared_ptr<McpServer> server,
                                          std::shared_ptr<McpConnection> connection,
                                          const Json& request) {
    auto prepared = prepare_mcp_request(request);
    if (auto* answer = std::get_if<Json>(&prepared)) {
        co_return std::move(*answer);
    }
    if (auto* call = std::get_if<McpToolCall>(&prepared)) {
        co_return co_await call_tool(server, std::move(connection),
                                     std::make_shared<const McpToolCall>(std::move(*call)));
    }
    co_return std::nullopt;
}

// The answer to a request of a batch that is not run: the error for a refused request, when
// the request would have had an answer.
std::optional<Json> refuse_in_batch(const Json& request, std::string_view why) {
    if (std::holds_alternative<std::monostate>(prepare_mcp_request(request))) {
        return std::nullopt;
    }
    auto id = request.find("id"); // there is one, or the request would get no answer
    return make_rpc_error(id != request.end() ? *id : Json(), -32600, why);
}

// The answers of a batch, in order. The calls run one after another while the peer is there
// and within the batch's bounds.
awaitable<Json> answer_batch(std::shared_ptr<McpServer> server,
                             std::shared_ptr<McpConnection> connection, const Json& batch) {
    const auto& limits = server->limits;
    const auto started = server->clock->now();
    const std::string too_many =
        fmt::format("not run: a batch may hold at most {} requests", limits.batch_requests);
    const std::string too_long = fmt::format("not run: the batch's calls took their {:g} s",
                                             static_cast<double>(limits.batch_time.count()) / 1000);
    Json answers = Json::array();
    std::size_t index = 0;
    for (const auto& element : batch) {
        if (connection->peer_gone) {
            platform::write_log_line(
                fmt::format("mcp: the client went away; {} requests of its batch were not run",
                            batch.size() - index));
            break;
        }
        std::optional<Json> answer;
        if (index >= limits.batch_requests) {
            answer = refuse_in_batch(element, too_many);
        } else if (server->clock->now() - started >= limits.batch_time) {
            answer = refuse_in_batch(element, too_long);
        } else {
            answer = co_await answer_one(server, connection, element);
        }
        if (answer) {
            answers.push_back(std::move(*answer));
        }
        ++index;
    }
    co_return answers;
}

// The status and body for a request that was read whole.
awaitable<std::pair<int, std::string>> answer_request(std::shared_ptr<McpServer> server,
                                                      std::shared_ptr<McpConnection> connection,
                                                      const McpHttpRequest& request) {
    if (auto refused = check_mcp_request(request)) {
        co_return std::pair{*refused, std::string()};
    }
    auto body = parse_json(request.body);
    if (!body) {
        co_return std::pair{400, to_compact_json(make_rpc_error(nullptr, -32700, "not JSON"))};
    }
    if (body->is_array()) {
        Json answers = co_await answer_batch(server, connection, *body);
        if (answers.empty()) {
            co_return std::pair{202, std::string()};
        }
        co_return std::pair{200, to_compact_json(answers)};
    }
    if (auto answer = co_await answer_one(server, connection, *body)) {
        co_return std::pair{200, to_compact_json(*answer)};
    }
    co_return std::pair{202, std::string()};
}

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

// Once the request is in, whatever else the peer sends is read and dropped until it closes
// its side or the connection breaks: that is how the task learns that the peer has gone, and
// closing with unread bytes would reset the answer away.
awaitable<void> watch_peer(std::shared_ptr<McpConnection> connection) {
    std::vector<char> discard(8192);
    error_code ec;
    while (!ec) {
        co_await connection->socket.async_read_some(asio::buffer(discard),
                                                    redirect_error(use_awaitable, ec));
    }
    connection->peer_gone = true;
    connection->wake.cancel();
}

// Writes the answer, ends our side and waits until the peer closes (or the time is up).
awaitable<void> finish_connection(std::shared_ptr<McpConnection> connection, std::string answer,
                                  bool watching) {
    auto& socket = connection->socket;
    error_code ec;
    co_await asio::async_write(socket, asio::buffer(answer), redirect_error(use_awaitable, ec));
    if (!ec) {
        socket.shutdown(tcp::socket::shutdown_send, ec);
    }
    if (ec) {
        socket.close(ec);
    }
    if (!watching) {
        asio::co_spawn(socket.get_executor(), watch_peer(connection), rethrow);
    }
    while (!connection->peer_gone) {
        co_await connection->wake.async_wait(redirect_error(use_awaitable, ec));
    }
    call_off(*connection);
    socket.close(ec);
}

awaitable<void> serve_mcp_connection(std::shared_ptr<McpServer> server,
                                     std::shared_ptr<McpConnection> connection) {
    struct Release {
        McpServer& server;
        uint64_t key;
        ~Release() {
            server.places.forget(key);
            server.connections.erase(key);
        }
    } release{*server, connection->key};

    auto& socket = connection->socket;
    // A peer that does not finish its request in time is closed without an answer; so is one
    // that gives its place to a newcomer.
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
        co_return; // timed out, or displaced
    }
    std::string answer;
    bool watching = false;
    if (ec) {
        answer = mcp_http_answer(400, mcp_read_failure_body(ec.message()));
    } else if (reader.status() == McpRequestReader::Status::failed) {
        answer = mcp_http_answer(400, mcp_read_failure_body(reader.error()));
    } else {
        // The whole request is in: the connection keeps its place, and the time bounds the
        // request only, since a tool may take longer.
        server->places.settle(connection->key);
        call_off(*connection);
        asio::co_spawn(socket.get_executor(), watch_peer(connection), rethrow);
        watching = true;
        auto [status, body] = co_await answer_request(server, connection, reader.request());
        if (connection->peer_gone) {
            error_code ignored;
            socket.close(ignored);
            co_return; // nobody to answer
        }
        answer = mcp_http_answer(status, body);
    }
    // The peer gets the time again to take the answer and close.
    arm(connection, server->limits.request_time);
    co_await finish_connection(connection, std::move(answer), watching);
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
            platform::write_log_line(
                fmt::format("mcp: accept failed: {}", platform::log_text(ec.message())));
            // Out of sockets or handles: a moment's pause instead of spinning on the error.
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(redirect_error(use_awaitable, ec));
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        auto& server = *listener->server;
        uint64_t key = server.next_key++;
        auto admission = server.places.admit(key);
        if (!admission.keep) {
            asio::co_spawn(context, refuse_connection(std::move(socket)), rethrow);
            continue;
        }
        if (admission.displaced) {
            // Still sending its request: closed without an answer, as if its time were up.
            if (auto displaced = server.connections[*admission.displaced].lock()) {
                displaced->socket.close(ec);
            }
            server.connections.erase(*admission.displaced);
        }
        auto connection = std::make_shared<McpConnection>(key, std::move(socket));
        server.connections[key] = connection;
        asio::co_spawn(context, serve_mcp_connection(listener->server, std::move(connection)),
                       rethrow);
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
            platform::write_log_line(fmt::format("mcp: cannot bind {} port {}: {}",
                                                 listener->address, listener->port,
                                                 platform::log_text(ec.message())));
            return;
        }
        platform::write_log_line(
            fmt::format("mcp: listening on {} port {}", listener->address, listener->port));
        asio::co_spawn(context, serve_mcp_listener(listener), rethrow);
    });
}

// Logs the stop once the listeners are closed, so that whoever reads the line finds the port
// refusing connections.
void stop_listeners(platform::Runtime& runtime,
                    std::vector<std::shared_ptr<McpEndpoint::Listener>> listeners) {
    asio::post(runtime.context(), [listeners = std::move(listeners)] {
        for (const auto& listener : listeners) {
            listener->stopped = true;
            if (listener->acceptor) {
                error_code ignored;
                listener->acceptor->close(ignored);
            }
        }
        platform::write_log_line("mcp: turned off");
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
    if (!options_.clock) {
        options_.clock = std::make_shared<SteadyClock>();
    }
}

McpEndpoint::~McpEndpoint() = default;

void McpEndpoint::apply_setting() {
    std::lock_guard guard(listeners_lock_);
    if (options_.enabled()) {
        if (!listeners_.empty()) {
            return;
        }
        auto server = std::make_shared<McpServer>(*options_.runtime, options_.tools,
                                                  options_.limits, options_.clock);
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
