#include <utility> // before Asio: Boost 1.74's coroutine support needs it under GCC 12

#include "agent/launcher/mcp_server.hpp"

#include "agent/core/listener.hpp"
#include "agent/core/peer_places.hpp"
#include "agent/core/pool_line.hpp"
#include "agent/launcher/mcp_batch.hpp"
#include "agent/launcher/mcp_http.hpp"
#include "agent/launcher/mcp_protocol.hpp"
#include "platform/log.hpp"
#include "platform/port_override.hpp"

#include <atomic>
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
#include <optional>
#include <vector>

namespace zilk::launcher {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::redirect_error;
using asio::use_awaitable;
using boost::system::error_code;

// One accepted connection: its socket, the time it is given, and what its task waits for.
// Shared with the handlers that may outlive the task (a tool's answer).
struct McpConnection {
    McpConnection(uint64_t key, tcp::socket socket)
        : key(key), socket(std::move(socket)),
          wake(this->socket.get_executor(), asio::steady_timer::time_point::max()) {}
    uint64_t key;
    tcp::socket socket;
    // When the peer's time runs out, on the server's clock: none while nothing is timed (a
    // request's tools run).
    std::optional<Clock::time_point> deadline;
    // The time ran out and the connection was closed here.
    bool timed_out = false;
    // Cancelled to wake the task: work on the pool has handed it something, or the peer has
    // ended its side or gone.
    asio::steady_timer wake;
    // The peer ended its sending side after its request. That is all: it may still be reading,
    // and it gets its answer.
    bool peer_done = false;
    // The connection broke, or was closed here: nobody takes an answer any more.
    bool peer_gone = false;
};

// What the listeners and their connections share. Touched on the runtime's I/O thread only,
// apart from the line, which the pool's threads take jobs from.
struct McpServer {
    McpServer(platform::Runtime& runtime, McpToolCaller tools, McpLimits limits,
              std::shared_ptr<Clock> clock)
        : runtime(runtime), tools(std::move(tools)), limits(limits), clock(std::move(clock)),
          places(limits.connections), line(runtime, limits.parsing, limits.parse_waiting) {}
    platform::Runtime& runtime;
    McpToolCaller tools;
    McpLimits limits;
    std::shared_ptr<Clock> clock;
    // The connections' deadlines share one timer on the clock, set for the earliest of them: a
    // timer cannot be called off there, so one for each deadline would pile up with the
    // connections. The deadline it is set for, while one is.
    std::optional<Clock::time_point> timer_at;
    // A connection settles once its whole request has come, and is done once it has its
    // answer.
    core::PeerPlaces places;
    // Where large bodies are parsed.
    core::PoolLine line;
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

// A body up to this size is made ready on the I/O thread itself, well within a millisecond;
// a larger one goes to the pool.
constexpr std::size_t small_body = 8192;

// The system's buffer for an answer on its way. The system lets a write go on only once a good
// part of its buffer has gone to the client, so with the largest buffer it would grow to (4 MiB on
// Linux) a client taking a large answer slowly could show no progress for many seconds; this one
// shows its progress a few hundred KiB at a time.
constexpr int answer_buffer = 256 * 1024;
// The most an answer's write hands the system at a time.
constexpr std::size_t answer_piece = 64 * 1024;

// A task that throws has broken an invariant: let it end the process instead of vanishing.
void rethrow(std::exception_ptr error) {
    if (error) {
        std::rethrow_exception(error);
    }
}

// Where a value made on the pool waits for the connection's task.
template <class T> struct Handoff { std::optional<T> value; };

// What gives a value to the connection's task on the I/O thread; called from any thread.
template <class T>
auto hand_over(const std::shared_ptr<Handoff<T>>& handoff,
               const std::shared_ptr<McpConnection>& connection) {
    return [handoff, executor = connection->socket.get_executor(),
            weak = std::weak_ptr<McpConnection>(connection)](T value) {
        asio::post(executor, [handoff, weak, value = std::move(value)]() mutable {
            handoff->value = std::move(value);
            if (auto connection = weak.lock()) {
                connection->wake.cancel();
            }
        });
    };
}

// Waits on the I/O thread for the value; gives up (none) once the peer has gone, and with
// `or_done` once it has ended its sending too.
template <class T>
awaitable<std::optional<T>> wait_for(std::shared_ptr<McpConnection> connection,
                                     std::shared_ptr<Handoff<T>> handoff, bool or_done = false) {
    error_code ec;
    while (!handoff->value && !connection->peer_gone && !(or_done && connection->peer_done)) {
        co_await connection->wake.async_wait(redirect_error(use_awaitable, ec));
    }
    co_return std::move(handoff->value);
}

// Runs the tool on the runtime's pool and resumes on the I/O thread with the answer's text, or
// with none once the peer has gone: the tool is told, so that its work may end, and its answer
// is dropped.
awaitable<std::optional<std::string>> call_tool(std::shared_ptr<McpServer> server,
                                                std::shared_ptr<McpConnection> connection,
                                                McpToolCall call) {
    auto handoff = std::make_shared<Handoff<std::string>>();
    auto give = hand_over(handoff, connection);
    auto shared = std::make_shared<const McpToolCall>(std::move(call));
    auto gone = std::make_shared<std::atomic<bool>>(false);
    server->runtime.post([server, shared, give, gone] {
        server->tools(shared->name, shared->arguments, gone,
                      [server, shared, give](Result<Json> outcome) {
                          // Written out on the pool, whichever thread the tool ends on: a tool's
                          // answer may be large.
                          server->runtime.post([shared, give, outcome = std::move(outcome)] {
                              give(to_compact_json(answer_mcp_tool_call(*shared, outcome)));
                          });
                      });
    });
    auto answer = co_await wait_for(std::move(connection), std::move(handoff));
    if (!answer) {
        gone->store(true);
    }
    co_return answer;
}

// The body made ready: on the I/O thread when it is small, else on the pool through the
// server's line. None when the line is full, or when the peer has gone before it was ready: its
// body is then taken out of the line unless its parsing has begun, so that it holds no place
// that others could use.
awaitable<std::optional<Result<McpPlan>>> make_plan(std::shared_ptr<McpServer> server,
                                                    std::shared_ptr<McpConnection> connection,
                                                    std::string body) {
    const McpBatchBounds bounds{server->limits.batch_requests, server->limits.batch_time};
    if (body.size() <= small_body) {
        co_return plan_mcp_body(body, bounds);
    }
    auto handoff = std::make_shared<Handoff<Result<McpPlan>>>();
    auto ticket =
        server->line.offer([body = std::move(body), bounds, give = hand_over(handoff, connection)] {
            give(plan_mcp_body(body, bounds));
        });
    if (!ticket) {
        co_return std::nullopt;
    }
    // A peer that ends its sending before its body's turn has come has most often gone (a
    // client that gives up closes its connection), and which it is cannot be told: its body
    // leaves the line and is answered as one the line had no room for. Once parsing has begun,
    // a peer that only ended its sending is answered, as HTTP allows.
    auto plan = co_await wait_for(connection, handoff, true);
    if (!plan && !server->line.withdraw(*ticket) && !connection->peer_gone) {
        plan = co_await wait_for(connection, std::move(handoff));
    }
    co_return plan;
}

// Runs the requests that may run, one after another while the peer is there and within the
// batch's time, and answers their answers' texts in order.
awaitable<std::vector<std::string>> run_steps(std::shared_ptr<McpServer> server,
                                              std::shared_ptr<McpConnection> connection,
                                              McpPlan& plan) {
    const auto started = server->clock->now();
    std::vector<std::string> answers;
    for (std::size_t index = 0; index < plan.steps.size(); ++index) {
        auto& step = plan.steps[index];
        if (connection->peer_gone) {
            if (plan.batch) {
                platform::write_log_line(
                    fmt::format("mcp: the client went away; {} requests of its batch were not run",
                                plan.requests - index));
            }
            break;
        }
        std::optional<std::string> answer;
        if (server->clock->now() - started >= server->limits.batch_time) {
            answer = std::move(step.refusal);
        } else if (auto* text = std::get_if<std::string>(&step.work)) {
            answer = std::move(*text);
        } else if (auto* call = std::get_if<McpToolCall>(&step.work)) {
            answer = co_await call_tool(server, connection, std::move(*call));
        }
        if (answer && !answer->empty()) {
            answers.push_back(std::move(*answer));
        }
    }
    co_return answers;
}

// An answer to write: its status and its body in pieces.
struct McpAnswer {
    int status = 200;
    std::vector<std::string> body;
};

// The answer to a request that was read whole.
awaitable<McpAnswer> answer_request(std::shared_ptr<McpServer> server,
                                    std::shared_ptr<McpConnection> connection,
                                    McpHttpRequest& request) {
    if (auto refused = check_mcp_request(request)) {
        co_return McpAnswer{*refused, {}};
    }
    auto plan = co_await make_plan(server, connection, std::move(request.body));
    if (!plan) {
        co_return McpAnswer{503, {}}; // too many large bodies at once (or nobody to answer)
    }
    if (!*plan) {
        co_return McpAnswer{400, {to_compact_json(make_rpc_error(nullptr, -32700, "not JSON"))}};
    }
    auto answers = co_await run_steps(server, connection, **plan);
    auto body = mcp_answer_pieces((*plan)->batch, std::move(answers), std::move((*plan)->refused));
    co_return McpAnswer{body.empty() ? 202 : 200, std::move(body)};
}

void set_timer(const std::shared_ptr<McpServer>& server, Clock::time_point at);

// The server's timer has gone off: the connections whose time has run out are closed, and the
// timer is set again for the earliest deadline left.
void time_up(const std::shared_ptr<McpServer>& server, Clock::time_point at) {
    if (server->timer_at == at) {
        server->timer_at.reset();
    }
    const auto now = server->clock->now();
    std::optional<Clock::time_point> next;
    for (const auto& [key, weak] : server->connections) {
        auto connection = weak.lock();
        if (!connection || !connection->deadline) {
            continue;
        }
        if (*connection->deadline <= now) {
            connection->deadline.reset();
            connection->timed_out = true;
            // What is under way is called off first: under Wine a close alone leaves a send that
            // waits for the peer pending, and the connection's place with it.
            error_code ignored;
            connection->socket.cancel(ignored);
            connection->socket.close(ignored);
        } else if (!next || *connection->deadline < *next) {
            next = connection->deadline;
        }
    }
    if (next) {
        set_timer(server, *next);
    }
}

// Has the server's timer go off at `at` at the latest. The clock's thread only hands the news
// to the I/O thread: it never holds the server, whose last owner it must not be.
void set_timer(const std::shared_ptr<McpServer>& server, Clock::time_point at) {
    if (server->timer_at && *server->timer_at <= at) {
        return; // that one sets the next
    }
    server->timer_at = at;
    server->clock->call_at(
        at, [runtime = &server->runtime, weak = std::weak_ptr<McpServer>(server), at] {
            runtime->post_io([weak, at] {
                if (auto server = weak.lock()) {
                    time_up(server, at);
                }
            });
        });
}

// Closes the connection once the time has passed on the server's clock, unless `call_off` or
// another `arm` comes first.
void arm(const std::shared_ptr<McpServer>& server, McpConnection& connection,
         std::chrono::milliseconds time) {
    connection.deadline = server->clock->now() + time;
    set_timer(server, *connection.deadline);
}

void call_off(McpConnection& connection) {
    connection.deadline.reset();
}

// Once the request is in, whatever else the peer sends is read and dropped until it ends its
// side or the connection breaks: that is how the task learns that the peer has gone, and
// closing with unread bytes would reset the answer away. A peer that ends its side has only
// said that it sends nothing more, which HTTP allows: it still gets its answer.
awaitable<void> watch_peer(std::shared_ptr<McpConnection> connection) {
    std::vector<char> discard(8192);
    error_code ec;
    while (!ec) {
        co_await connection->socket.async_read_some(asio::buffer(discard),
                                                    redirect_error(use_awaitable, ec));
    }
    if (ec == asio::error::eof) {
        connection->peer_done = true;
    } else {
        connection->peer_gone = true;
    }
    connection->wake.cancel();
}

// Writes the answer, ends our side and waits until the peer ends its own (or the time is up,
// or a newcomer takes the place, which the answered connection gives up first).
awaitable<void> finish_connection(std::shared_ptr<McpServer> server,
                                  std::shared_ptr<McpConnection> connection, McpAnswer answer,
                                  bool watching) {
    auto& socket = connection->socket;
    std::size_t length = 0;
    for (const auto& piece : answer.body) {
        length += piece.size();
    }
    const std::string head = mcp_http_head(answer.status, length);
    std::vector<asio::const_buffer> buffers{asio::buffer(head)};
    for (const auto& piece : answer.body) {
        buffers.push_back(asio::buffer(piece));
    }
    // The peer's time to take the answer counts from its last progress, not from the answer's
    // start: a busy client may take a large answer slowly, while one that takes nothing for the
    // whole time is closed. The write goes in pieces of at most `answer_piece`, and each piece
    // that the system takes arms the time again.
    error_code ignored; // with the system's own buffer, only a slower reader is closed
    socket.set_option(tcp::socket::send_buffer_size(answer_buffer), ignored);
    std::size_t written = 0;
    auto progress = [&](const error_code& error, std::size_t total) -> std::size_t {
        if (total > written) {
            written = total;
            arm(server, *connection, server->limits.request_time);
        }
        return error ? 0 : answer_piece;
    };
    error_code ec;
    const std::size_t sent =
        co_await asio::async_write(socket, buffers, progress, redirect_error(use_awaitable, ec));
    if (ec && connection->timed_out) {
        platform::write_log_line(fmt::format(
            "mcp: the client took none of its answer for {:g} s; cut off after {} of {} bytes",
            static_cast<double>(server->limits.request_time.count()) / 1000, sent,
            head.size() + length));
    }
    // The place is given back before our side ends, so a client that has seen the end of its
    // answer always finds it free.
    server->places.release(connection->key);
    if (!ec) {
        socket.shutdown(tcp::socket::shutdown_send, ec);
    }
    if (ec) {
        socket.close(ec);
    }
    if (!watching) {
        asio::co_spawn(socket.get_executor(), watch_peer(connection), rethrow);
    }
    while (!connection->peer_gone && !connection->peer_done) {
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
    arm(server, *connection, server->limits.request_time);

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
    McpAnswer answer;
    bool watching = false;
    if (ec) {
        answer = McpAnswer{400, {mcp_read_failure_body(ec.message())}};
    } else if (reader.status() == McpRequestReader::Status::failed) {
        answer = McpAnswer{400, {mcp_read_failure_body(reader.error())}};
    } else {
        // The whole request is in: the connection keeps its place, and the time bounds the
        // request only, since a tool may take longer.
        server->places.settle(connection->key);
        call_off(*connection);
        asio::co_spawn(socket.get_executor(), watch_peer(connection), rethrow);
        watching = true;
        answer = co_await answer_request(server, connection, reader.request());
        if (connection->peer_gone) {
            error_code ignored;
            socket.close(ignored);
            co_return; // nobody to answer
        }
    }
    // The peer gets the time again to take the answer and close, from each part it takes.
    arm(server, *connection, server->limits.request_time);
    co_await finish_connection(server, connection, std::move(answer), watching);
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
