#include <utility> // before Asio: Boost 1.74's coroutine support needs it under GCC 12

#include "agent/bridge/bridge_server.hpp"

#include "agent/bridge/bridge_port.hpp"
#include "agent/bridge/bridge_session.hpp"
#include "agent/bridge/bridge_socket.hpp"
#include "agent/bridge/message_line.hpp"
#include "agent/core/listener.hpp"
#include "platform/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <fmt/format.h>
#include <functional>
#include <iterator>
#include <map>

namespace zilk::bridge {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::redirect_error;
using asio::use_awaitable;
using boost::system::error_code;
using WebSocket = websocket::stream<BridgeSocket>;

constexpr std::size_t largest_message = 64 * 1024 * 1024;

// A task that throws has broken an invariant: let it end the process instead of vanishing.
void rethrow(std::exception_ptr error) {
    if (error) {
        std::rethrow_exception(error);
    }
}

FrameKind control_kind(websocket::frame_type kind) {
    switch (kind) {
    case websocket::frame_type::ping:
        return FrameKind::Ping;
    case websocket::frame_type::pong:
        return FrameKind::Pong;
    default:
        return FrameKind::Close;
    }
}

// A time after which the server closes a connection unless it is called off first.
struct Deadline {
    explicit Deadline(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
    uint64_t round = 0; // a wait that ended as it was called off must not act
};

// What the server knows of one accepted connection; shared by its task and the server,
// which may close it for a bound. Touched on the runtime's I/O thread only.
struct HeldConnection {
    HeldConnection(uint64_t key, tcp::socket socket, std::size_t unread_bytes)
        : key(key), ws(std::make_shared<WebSocket>(std::move(socket), unread_bytes)),
          step(ws->get_executor()), hello(ws->get_executor()) {}
    uint64_t key;
    std::shared_ptr<WebSocket> ws; // shared with the writer, which may outlive the task
    Deadline step;                 // the handshake's time, then each unfinished message's
    Deadline hello;                // the time to say an accepted hello
    // The plug-in that its last accepted hello named; none before one.
    std::optional<std::string> identity;
    bool hello_refused = false;
    std::optional<uint64_t> id; // once the handshake has succeeded
    std::string closed_for;     // why the server closed it; empty while it is open
    // While its large message waits for its turn: what handles it on the pool, and what gives
    // the task back whether it was handled (or not: the connection was closed meanwhile).
    struct Turn {
        std::function<void()> work;
        std::function<void(bool)> resume;
    };
    std::optional<Turn> turn;
};

std::string seconds_text(std::chrono::milliseconds time) {
    return fmt::format("{:g} s", static_cast<double>(time.count()) / 1000);
}

// The listeners' shared part: the limits and the connections held.
class BridgeServer : public std::enable_shared_from_this<BridgeServer> {
public:
    BridgeServer(std::shared_ptr<plugins::BridgeState> state, BridgeLimits limits)
        : state(std::move(state)), limits(limits), book_(limits), line_(limits.large_at_once) {}

    const std::shared_ptr<plugins::BridgeState> state;
    const BridgeLimits limits;

    // A new connection, or none when it was refused (and closed, and logged).
    std::shared_ptr<HeldConnection> admit(tcp::socket socket) {
        uint64_t key = next_key_++;
        auto admission = book_.admit(key, std::chrono::steady_clock::now());
        if (!admission.keep) {
            error_code ignored;
            socket.close(ignored);
            platform::write_log_line("bridge: handshake refused: too many connections");
            return nullptr;
        }
        if (admission.displaced) {
            close(*held_.at(*admission.displaced), "too many connections");
            held_.erase(*admission.displaced);
        }
        auto connection =
            std::make_shared<HeldConnection>(key, std::move(socket), limits.unread_bytes);
        held_[key] = connection;
        // A writer that breaks has closed the socket already; this logs why and tidies up.
        connection->ws->next_layer().writer()->when_broken(
            [self = weak_from_this(),
             weak = std::weak_ptr<HeldConnection>(connection)](const std::string& reason) {
                auto server = self.lock();
                auto held = weak.lock();
                if (server && held) {
                    server->close(*held, reason);
                }
            });
        close_after(connection, &HeldConnection::hello, limits.hello_time,
                    "no hello within " + seconds_text(limits.hello_time));
        return connection;
    }

    // The connection's upgrade request came whole and passed, and its answer goes out now: it
    // keeps its place against newcomers still in their handshake. (Marked before the answer
    // rather than after it, so that a plug-in that has its answer is past its handshake here,
    // however long the I/O thread takes to come back to the connection.)
    void past_handshake(HeldConnection& connection) {
        book_.stand(connection.key, Standing::PastHandshake, std::chrono::steady_clock::now());
    }

    // What the connection's hellos have shown so far. From its first accepted hello on, it keeps
    // its place, unless a newer hello of the same plug-in takes it, and has all the time it
    // wants; one whose hellos were all refused is among the first to give its place up.
    void note_hellos(HeldConnection& connection, const BridgeSession& session) {
        const auto& identity = session.identity();
        if (identity && identity != connection.identity) {
            connection.identity = identity;
            call_off(connection.hello);
            if (auto replaced = book_.hello_accepted(connection.key, *identity)) {
                close(*held_.at(*replaced),
                      fmt::format("replaced by conn {}, a newer hello of the same plugin",
                                  connection.id.value_or(0)));
                held_.erase(*replaced);
            }
        } else if (!identity && session.hello_refused() && !connection.hello_refused) {
            connection.hello_refused = true;
            book_.stand(connection.key, Standing::HelloRefused, std::chrono::steady_clock::now());
        }
    }

    // The bytes that the connection's message holds now, while it arrives or waits for its
    // handling; closes the connections that have to go so that all messages stay within their
    // bound.
    void hold(HeldConnection& connection, std::size_t bytes) {
        for (uint64_t key : book_.hold(connection.key, bytes)) {
            if (auto it = held_.find(key); it != held_.end()) {
                close(*it->second, fmt::format("unfinished messages over {} MiB in all",
                                               limits.unfinished_bytes >> 20));
            }
        }
    }

    // The connection's whole message, of `bytes`, is in and waits for its handling: it holds
    // them until `hold` gives them back. False when the connection is closed (for this very
    // bound, perhaps): the message is then not handled.
    bool hand_over(HeldConnection& connection, std::size_t bytes) {
        hold(connection, bytes);
        book_.waiting(connection.key);
        return connection.closed_for.empty();
    }

    // Has `work` handle the connection's large message on the runtime's pool in its turn, then
    // calls `resume(true)` on the I/O thread; or `resume(false)` there, without the work, when the
    // connection is closed before its turn comes.
    void handle_in_turn(const std::shared_ptr<HeldConnection>& connection,
                        std::function<void()> work, std::function<void(bool)> resume) {
        connection->turn = HeldConnection::Turn{std::move(work), std::move(resume)};
        auto lane = connection->identity ? MessageLine::Lane::Greeted : MessageLine::Lane::Other;
        if (line_.join(connection->key, lane)) {
            start_turn(*connection);
        }
    }

    void forget(HeldConnection& connection) {
        book_.forget(connection.key);
        call_off(connection.hello);
        if (auto it = held_.find(connection.key);
            it != held_.end() && it->second.get() == &connection) {
            held_.erase(it);
        }
    }

    // Closes the socket, which ends the connection's task. A connection past its handshake
    // is logged here; one still in it logs its own refusal.
    void close(HeldConnection& connection, std::string reason) {
        if (!connection.closed_for.empty()) {
            return;
        }
        if (connection.id) {
            platform::write_log_line(
                fmt::format("bridge: conn {} closed: {}", *connection.id, reason));
        }
        connection.closed_for = std::move(reason);
        call_off(connection.step);
        call_off(connection.hello);
        error_code ignored;
        beast::get_lowest_layer(*connection.ws).close(ignored);
        // A message still waiting for its turn is not handled: its place goes to the next.
        if (connection.turn && line_.leave(connection.key)) {
            asio::post(connection.ws->get_executor(),
                       [resume = std::move(connection.turn->resume)] { resume(false); });
            connection.turn.reset();
        }
    }

    // Closes the connection for `reason` when the time is up, unless `call_off` comes first.
    void close_after(const std::shared_ptr<HeldConnection>& connection,
                     Deadline HeldConnection::*which, std::chrono::milliseconds delay,
                     std::string reason) {
        Deadline& deadline = (*connection).*which;
        deadline.timer.expires_after(delay);
        deadline.timer.async_wait(
            [self = shared_from_this(), weak = std::weak_ptr<HeldConnection>(connection), which,
             round = ++deadline.round, reason = std::move(reason)](error_code ec) {
                auto held = weak.lock();
                if (!ec && held && ((*held).*which).round == round) {
                    self->close(*held, reason);
                }
            });
    }
    static void call_off(Deadline& deadline) {
        ++deadline.round;
        deadline.timer.cancel();
    }

private:
    // The connection's message takes its turn: it is parsed and handled on the pool, and holds
    // its bytes until its task gives them back.
    void start_turn(HeldConnection& connection) {
        book_.handling(connection.key);
        auto turn = std::move(*connection.turn);
        connection.turn.reset();
        state->runtime().post([self = shared_from_this(), key = connection.key,
                               executor = connection.ws->get_executor(), turn = std::move(turn)] {
            turn.work();
            asio::post(executor, [self, key, resume = std::move(turn.resume)] {
                self->turn_done(key); // the next message goes to the pool first
                resume(true);
            });
        });
    }

    void turn_done(uint64_t key) {
        // Every connection in line is held: one that is closed leaves the line at once.
        if (auto next = line_.done(key)) {
            start_turn(*held_.at(*next));
        }
    }

    ConnectionBook book_;
    MessageLine line_;
    std::map<uint64_t, std::shared_ptr<HeldConnection>> held_;
    uint64_t next_key_ = 1;
};

// After a message of more than this, its buffer is given back instead of kept for the next.
constexpr std::size_t kept_buffer = (std::size_t{1} << 20) + (std::size_t{64} << 10);
// The most that one read adds to a message, so that what the message holds is accounted as
// it arrives rather than reserved whole on the word of a frame header.
constexpr std::size_t read_chunk = std::size_t{1} << 20;
// Messages up to this size are handled on the I/O thread as they come, which costs a few
// hundred microseconds at most; larger ones on the runtime's pool in their turn (`MessageLine`),
// so that parsing them, and what the product does with them, never holds up the other
// connections, nor takes the pool from the rest of the agent.
constexpr std::size_t handled_in_place = std::size_t{64} << 10;

void log_refusal(const HeldConnection& connection, const error_code& ec) {
    platform::write_log_line(fmt::format(
        "bridge: handshake refused: {}",
        connection.closed_for.empty() ? platform::log_text(ec.message()) : connection.closed_for));
}

// Reads the upgrade request and answers it. False when the handshake failed (and was
// logged).
awaitable<bool> bridge_handshake(BridgeServer& server, HeldConnection& connection) {
    auto& socket = connection.ws->next_layer();
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    error_code ec;
    co_await http::async_read(socket, buffer, request, redirect_error(use_awaitable, ec));
    if (ec) {
        log_refusal(connection, ec);
        co_return false;
    }
    bool allowed = true;
    for (auto it = request.find(http::field::origin);
         it != request.end() && it->name() == http::field::origin; ++it) {
        auto value = it->value();
        allowed = allowed && handshake_origin_allowed(std::string_view(value.data(), value.size()));
    }
    if (!allowed) {
        http::response<http::string_body> refusal{http::status::forbidden, request.version()};
        refusal.set(http::field::content_type, "text/plain");
        refusal.keep_alive(false);
        refusal.body() = "forbidden";
        refusal.prepare_payload();
        co_await http::async_write(socket, refusal, redirect_error(use_awaitable, ec));
        socket.shutdown(tcp::socket::shutdown_both, ec);
        platform::write_log_line("bridge: handshake refused: origin not allowed");
        co_return false;
    }
    server.past_handshake(connection);
    connection.ws->read_message_max(largest_message);
    co_await connection.ws->async_accept(request, redirect_error(use_awaitable, ec));
    if (ec || !connection.closed_for.empty()) {
        log_refusal(connection, ec);
        co_return false;
    }
    co_return true;
}

// Has `work` run on the runtime's pool in the connection's turn; answers once it has returned
// (true), or once the connection was closed before its turn (false: it did not run).
awaitable<bool> handled_in_turn(std::shared_ptr<BridgeServer> server,
                                std::shared_ptr<HeldConnection> connection,
                                std::function<void()> work) {
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
        [&server, &connection, &work](auto handler) {
            // Held shared: the pool's work is copyable, the handler is not.
            auto resume = std::make_shared<decltype(handler)>(std::move(handler));
            server->handle_in_turn(connection, std::move(work),
                                   [resume](bool handled) { std::move (*resume)(handled); });
        },
        use_awaitable);
}

// Reads the connection's next message whole into `buffer`, accounting what it holds while it
// arrives in parts; `ec` tells how the read ended.
awaitable<void> read_message(BridgeServer& server, std::shared_ptr<HeldConnection> connection,
                             const BridgeSession& session, beast::multi_buffer& buffer,
                             error_code& ec) {
    auto& ws = *connection->ws;
    bool unfinished = false;
    do {
        co_await ws.async_read_some(buffer, read_chunk, redirect_error(use_awaitable, ec));
        if (!ec && !ws.is_message_done()) {
            if (!unfinished) {
                unfinished = true;
                server.close_after(connection, &HeldConnection::step, server.limits.message_time,
                                   "message not finished within " +
                                       seconds_text(server.limits.message_time));
            }
            server.hold(*connection, buffer.capacity());
        }
        server.note_hellos(*connection, session); // perhaps in a control frame
    } while (!ec && !ws.is_message_done());
    if (unfinished) {
        BridgeServer::call_off(connection->step);
    }
}

// The message in `buffer` as one text: a view of it when it lies in one part, else `copy`.
std::string_view whole_message(const beast::multi_buffer& buffer, std::string& copy) {
    auto data = buffer.cdata();
    auto first = asio::buffer_sequence_begin(data);
    if (first == asio::buffer_sequence_end(data)) {
        return {};
    }
    if (std::next(first) == asio::buffer_sequence_end(data)) {
        asio::const_buffer part = *first;
        return std::string_view(static_cast<const char*>(part.data()), part.size());
    }
    copy = beast::buffers_to_string(data);
    return copy;
}

void handle_message(BridgeSession& session, bool text, std::string_view payload) {
    if (text) {
        session.handle_text(payload); // the websocket layer has checked its UTF-8
    } else {
        session.handle_frame(FrameKind::Binary, payload);
    }
}

awaitable<void> run_bridge_session(std::shared_ptr<BridgeServer> server,
                                   std::shared_ptr<HeldConnection> connection) {
    auto& state = server->state;
    server->close_after(connection, &HeldConnection::step, server->limits.handshake_time,
                        "timed out");
    bool open = co_await bridge_handshake(*server, *connection);
    BridgeServer::call_off(connection->step);
    if (!open) {
        server->forget(*connection);
        co_return;
    }
    auto ws = connection->ws;
    uint64_t id = state->take_id();
    connection->id = id;
    // Frames are written by the thread that puts them, or queued behind a write running.
    auto queue = std::make_shared<plugins::OutgoingQueue>(ws->next_layer().writer());
    BridgeSession session(state, id, queue);
    ws->control_callback([&session](websocket::frame_type kind, beast::string_view payload) {
        session.handle_frame(control_kind(kind), std::string_view(payload.data(), payload.size()));
    });

    // In parts, so that a message that grows never has to be moved whole on the I/O thread.
    beast::multi_buffer buffer;
    error_code ec;
    while (!ec) {
        buffer.clear();
        co_await read_message(*server, connection, session, buffer, ec);
        if (ec) {
            break;
        }
        bool text = ws->got_text();
        if (buffer.size() <= handled_in_place) {
            std::string copy;
            handle_message(session, text, whole_message(buffer, copy));
        } else if (server->hand_over(*connection, buffer.capacity())) {
            // The connection reads no further meanwhile: its messages stay in order, nothing
            // else touches the session or the buffer, and its peer's sending waits.
            co_await handled_in_turn(server, connection, [&session, &buffer, text] {
                std::string copy;
                std::string_view whole = whole_message(buffer, copy);
                if (!copy.empty()) {
                    buffer.clear();
                    buffer.shrink_to_fit(); // its parts go before the copy is handled
                }
                handle_message(session, text, whole);
            });
        }
        server->hold(*connection, 0);
        server->note_hellos(*connection, session);
        if (buffer.capacity() > kept_buffer) {
            buffer.clear();
            buffer.shrink_to_fit();
        }
    }
    ws->control_callback();
    session.end(); // closes the queue, which stops the writer
    // A write may be stuck on a peer that stopped reading; closing the socket frees it.
    error_code ignored;
    beast::get_lowest_layer(*ws).close(ignored);
    server->forget(*connection);
}

awaitable<void> accept_bridge_connections(std::shared_ptr<BridgeServer> server,
                                          tcp::acceptor acceptor) {
    auto& context = server->state->runtime().context();
    asio::steady_timer pause(context);
    for (;;) {
        error_code ec;
        tcp::socket socket =
            co_await acceptor.async_accept(context, redirect_error(use_awaitable, ec));
        if (ec) {
            platform::write_log_line(
                fmt::format("bridge: accept failed: {}", platform::log_text(ec.message())));
            // Out of sockets or handles: give the system a moment instead of spinning.
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(redirect_error(use_awaitable, ec));
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec); // small frames, answered at once
        if (auto connection = server->admit(std::move(socket))) {
            asio::co_spawn(context, run_bridge_session(server, std::move(connection)), rethrow);
        }
    }
}

} // namespace

void serve_bridge(std::shared_ptr<plugins::BridgeState> state, BridgeLimits limits) {
    auto& context = state->runtime().context();
    auto server = std::make_shared<BridgeServer>(state, limits);
    asio::post(context, [server, &context] {
        const uint16_t port = bridge_port();
        for (const char* address : {"127.0.0.1", "::1"}) {
            tcp::acceptor acceptor(context);
            tcp::endpoint endpoint(asio::ip::make_address(address), port);
            if (auto ec = core::bind_listener(acceptor, endpoint)) {
                platform::write_log_line(fmt::format("bridge: cannot bind {} port {}: {}", address,
                                                     port, platform::log_text(ec.message())));
                continue;
            }
            platform::write_log_line(fmt::format("bridge: listening on {} port {}", address, port));
            asio::co_spawn(context, accept_bridge_connections(server, std::move(acceptor)),
                           rethrow);
        }
    });
}

} // namespace zilk::bridge
