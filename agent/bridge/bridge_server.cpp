#include <utility> // before Asio: Boost 1.74's coroutine support needs it under GCC 12

#include "agent/bridge/bridge_server.hpp"

#include "agent/bridge/bridge_port.hpp"
#include "agent/bridge/bridge_session.hpp"
#include "agent/core/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <fmt/format.h>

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
using WebSocket = websocket::stream<tcp::socket>;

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

// The connection's writer: sends the queued frames in order, one write at a time. It lives on
// the connection's strand; `pump` starts the next write when none is running.
class BridgeWriter : public std::enable_shared_from_this<BridgeWriter> {
public:
    BridgeWriter(std::shared_ptr<WebSocket> ws, std::shared_ptr<OutgoingQueue> queue)
        : ws_(std::move(ws)), queue_(std::move(queue)) {}

    // Only on the connection's strand.
    void pump() {
        if (writing_ || stopped_) {
            return;
        }
        if (queue_->closed()) {
            stopped_ = true;
            return;
        }
        if (frames_.empty()) {
            queue_->take_into(frames_);
            if (frames_.empty()) {
                return;
            }
        }
        writing_ = true;
        ws_->text(true);
        ws_->async_write(asio::buffer(frames_.front()), WriteDone{shared_from_this()});
    }

private:
    // Marked as a continuation: a write that completes at once is finished by the thread that
    // started it, instead of waking another thread of the pool for it (a round trip's worth of
    // latency on a busy machine).
    struct WriteDone {
        std::shared_ptr<BridgeWriter> self;
        void operator()(error_code ec, std::size_t) const {
            self->writing_ = false;
            self->frames_.pop_front();
            if (ec) {
                self->stopped_ = true; // ends silently, without a close frame
                return;
            }
            self->pump();
        }
        friend bool asio_handler_is_continuation(WriteDone*) { return true; }
    };

    std::shared_ptr<WebSocket> ws_;
    std::shared_ptr<OutgoingQueue> queue_;
    std::deque<std::string> frames_;
    bool writing_ = false;
    bool stopped_ = false;
};

// Reads the upgrade request and answers it. Answers the open websocket, or none when the
// handshake failed (and was logged).
awaitable<std::shared_ptr<WebSocket>> bridge_handshake(tcp::socket socket) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    error_code ec;
    co_await http::async_read(socket, buffer, request, redirect_error(use_awaitable, ec));
    if (ec) {
        core::write_log_line(fmt::format("bridge: handshake refused: {}", ec.message()));
        co_return nullptr;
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
        core::write_log_line("bridge: handshake refused: origin not allowed");
        co_return nullptr;
    }
    auto ws = std::make_shared<WebSocket>(std::move(socket));
    ws->read_message_max(largest_message);
    co_await ws->async_accept(request, redirect_error(use_awaitable, ec));
    if (ec) {
        core::write_log_line(fmt::format("bridge: handshake refused: {}", ec.message()));
        co_return nullptr;
    }
    co_return ws;
}

awaitable<void> run_bridge_session(std::shared_ptr<BridgeState> state, tcp::socket socket) {
    auto executor = socket.get_executor();
    auto ws = co_await bridge_handshake(std::move(socket));
    if (!ws) {
        co_return;
    }
    uint64_t id = state->take_id();
    auto writer = std::make_shared<std::weak_ptr<BridgeWriter>>();
    auto queue = std::make_shared<OutgoingQueue>([executor, writer] {
        // Puts come from any thread; the writer is only touched on the strand. A put made on
        // the strand itself (a pong) starts its write at once, without a hop.
        asio::dispatch(executor, [writer] {
            if (auto w = writer->lock()) {
                w->pump();
            }
        });
    });
    auto run_writer = std::make_shared<BridgeWriter>(ws, queue);
    *writer = run_writer;
    BridgeSession session(state, id, queue);
    ws->control_callback([&session](websocket::frame_type kind, beast::string_view payload) {
        session.handle_frame(control_kind(kind), std::string_view(payload.data(), payload.size()));
    });

    beast::flat_buffer buffer;
    for (;;) {
        error_code ec;
        buffer.clear();
        co_await ws->async_read(buffer, redirect_error(use_awaitable, ec));
        if (ec) {
            break;
        }
        auto data = buffer.cdata();
        session.handle_frame(ws->got_text() ? FrameKind::Text : FrameKind::Binary,
                             std::string_view(static_cast<const char*>(data.data()), data.size()));
    }
    ws->control_callback();
    session.end(); // closes the queue, which stops the writer
    // The writer may be stuck on a peer that stopped reading; closing the socket frees it.
    error_code ignored;
    beast::get_lowest_layer(*ws).close(ignored);
}

awaitable<void> accept_bridge_connections(std::shared_ptr<BridgeState> state,
                                          tcp::acceptor acceptor) {
    auto& context = state->runtime().context();
    asio::steady_timer pause(context);
    for (;;) {
        error_code ec;
        asio::any_io_executor strand = asio::make_strand(context);
        tcp::socket socket =
            co_await acceptor.async_accept(strand, redirect_error(use_awaitable, ec));
        if (ec) {
            core::write_log_line(fmt::format("bridge: accept failed: {}", ec.message()));
            // Out of sockets or handles: give the system a moment instead of spinning.
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(redirect_error(use_awaitable, ec));
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec); // small frames, answered at once
        auto executor = socket.get_executor();
        asio::co_spawn(executor, run_bridge_session(state, std::move(socket)), rethrow);
    }
}

error_code bind_listener(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec && endpoint.address().is_v6()) {
        acceptor.set_option(asio::ip::v6_only(true), ec);
    }
#ifndef _WIN32
    // Lets a restarted agent bind again while old connections linger. On Windows the same
    // option would let another program bind the port over ours, so it stays off there.
    if (!ec) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
#endif
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    return ec;
}

} // namespace

void serve_bridge(std::shared_ptr<BridgeState> state) {
    auto& context = state->runtime().context();
    asio::post(context, [state, &context] {
        const uint16_t port = bridge_port();
        for (const char* address : {"127.0.0.1", "::1"}) {
            tcp::acceptor acceptor(context);
            tcp::endpoint endpoint(asio::ip::make_address(address), port);
            if (auto ec = bind_listener(acceptor, endpoint)) {
                core::write_log_line(
                    fmt::format("bridge: cannot bind {} port {}: {}", address, port, ec.message()));
                continue;
            }
            core::write_log_line(fmt::format("bridge: listening on {} port {}", address, port));
            asio::co_spawn(context, accept_bridge_connections(state, std::move(acceptor)), rethrow);
        }
    });
}

} // namespace zilk::bridge
