#pragma once
// A plug-in connection's TCP socket, as the websocket stream sees it, with a write side that
// any thread may use. Only the bridge server and its tests include this (it brings Asio in).
//
// Every byte for the socket goes through one `SocketWriter`: the server's text frames, which
// it frames itself, and what the websocket layer writes on its own (the handshake's answer,
// pongs to pings, the close frame). Each hand-over goes out whole and in the order handed over.
// A sender that finds nothing queued and no write running sends at once from its own thread,
// straight on the socket's system handle (the system takes a send beside the read that the
// I/O thread keeps running); what does not fit at once is queued, and the I/O thread writes it
// and whatever comes after, until the queue is empty again. So a frame from a page command
// leaves from the thread that handled the command, without waking the I/O thread.
//
// What the peer does not take waits in the writer, up to a bound. A writer whose send fails or
// whose bound is passed breaks: it drops what waits, closes the socket (so the connection's
// reader ends too) and tells its owner why.
#include "agent/plugins/outgoing_queue.hpp"
#include "platform/tcp.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zilk::bridge {

// The header of one unmasked, unfragmented text frame of `size` bytes, as a server sends it.
std::string text_frame_header(std::size_t size);

// Why a writer broke on a system error, as its log line shows it: `what`, then the system's
// own words in the log's text form (they come from outside, in any language and form).
std::string system_failure(std::string_view what, const boost::system::error_code& ec);

class SocketWriter final : public plugins::FrameSink,
                           public std::enable_shared_from_this<SocketWriter> {
public:
    // `socket` is the connection's, owned by its `BridgeSocket`, which outlives every use the
    // writer makes of it (the writer's use ends when the socket is closed through it). The
    // writer makes it non-blocking, so that a send from another thread takes what fits and
    // never waits (Windows has no per-call flag for that); one that cannot be made so is never
    // sent on: the writer starts broken. `largest_unread` is the most it holds of what the
    // peer has not taken yet; a hand-over past it breaks the writer.
    SocketWriter(boost::asio::ip::tcp::socket& socket, std::size_t largest_unread);

    // From any thread: `text` as one text frame. False once stopped or broken.
    bool send(std::string_view text) override;
    // From any thread: nothing more is sent; what is still queued is dropped.
    void stop() override;
    bool stopped() const override;

    // On the I/O thread, for the websocket layer: `bytes` as they are; `done` runs on the I/O
    // thread once they are out, or with the error that broke the writer (`operation_aborted`
    // once it was stopped or closed).
    using Done = std::function<void(const boost::system::error_code&)>;
    void write(std::string bytes, Done done);

    // On the I/O thread: stops and closes the socket, so that no sender is using its handle
    // as it goes (a closed handle's number can be given to another socket).
    void close_socket(boost::system::error_code& ec);

    // On the I/O thread. When the writer breaks on its own (a send failed, the peer left more
    // than `largest_unread` bytes untaken, the socket could not be made non-blocking), it
    // closes the socket and then calls `report` once, on the I/O thread, with why. A writer
    // that broke before this is set reports at once.
    using Report = std::function<void(const std::string& reason)>;
    void when_broken(Report report);

private:
    struct Chunk {
        std::string bytes;
        Done done;
    };
    // Sends `parts` at once if nothing is queued or being written, else queues them. The
    // error that stopped or broke the writer, if it did.
    boost::system::error_code hand_over(std::initializer_list<std::string_view> parts, Done done);
    // Under `lock_`: what `parts` holds past its first `sent` bytes, at the end of the queue.
    void queue_rest(std::initializer_list<std::string_view> parts, std::size_t sent, Done done);
    // Under `lock_`: the writer is broken; answers what it had queued.
    std::deque<Chunk> break_off(boost::system::error_code ec, std::string reason);
    // Not under `lock_`: after `break_off`, fails what was queued and closes and reports on the
    // I/O thread.
    void broken(std::deque<Chunk> dropped, boost::system::error_code ec);
    void close_and_report();                        // on the I/O thread
    void pump();                                    // on the I/O thread
    void written(const boost::system::error_code&); // on the I/O thread
    void fail_queued(std::deque<Chunk> chunks, boost::system::error_code ec);

    boost::asio::ip::tcp::socket& socket_;
    boost::asio::any_io_executor executor_;
    platform::SocketHandle handle_; // read by senders on any thread, unlike the socket object
    const std::size_t largest_unread_;

    mutable std::mutex lock_;
    bool stopped_ = false;
    bool socket_open_ = true;
    // The I/O thread has bytes to write or is writing them; senders then queue behind it.
    bool busy_ = false;
    std::deque<Chunk> queued_;
    std::size_t unread_ = 0;            // the bytes queued or being written
    boost::system::error_code failure_; // what broke the writer, if it broke
    std::string reason_;                // the same, for the log

    std::deque<Chunk> writing_; // on the I/O thread
    Report report_;             // on the I/O thread
    bool reported_ = false;     // on the I/O thread
};

// The websocket stream's next layer: reads go to the socket, writes through the writer, and a
// close through the writer too.
class BridgeSocket {
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;

    // `largest_unread`: see `SocketWriter`.
    BridgeSocket(boost::asio::ip::tcp::socket socket, std::size_t largest_unread);
    ~BridgeSocket();
    BridgeSocket(const BridgeSocket&) = delete;
    BridgeSocket& operator=(const BridgeSocket&) = delete;

    executor_type get_executor() { return socket_.get_executor(); }
    const std::shared_ptr<SocketWriter>& writer() const { return writer_; }

    template <class Buffers, class Token>
    decltype(auto) async_read_some(const Buffers& buffers, Token&& token) {
        return socket_.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class Buffers, class Token>
    decltype(auto) async_write_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [writer = writer_](auto handler, const Buffers& buffers) {
                std::string bytes(boost::asio::buffer_size(buffers), '\0');
                boost::asio::buffer_copy(boost::asio::buffer(bytes), buffers);
                std::size_t size = bytes.size();
                // Held shared: the writer's callbacks are copyable, the handler may not be.
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                writer->write(std::move(bytes),
                              [shared, size](const boost::system::error_code& ec) {
                                  std::move (*shared)(ec, ec ? 0 : size);
                              });
            },
            token, buffers);
    }

    void shutdown(boost::asio::ip::tcp::socket::shutdown_type what, boost::system::error_code& ec) {
        socket_.shutdown(what, ec);
    }
    void close(boost::system::error_code& ec) { writer_->close_socket(ec); }

private:
    boost::asio::ip::tcp::socket socket_;
    std::shared_ptr<SocketWriter> writer_;
};

// What the websocket layer calls to close or tear the connection down: a server that is done
// with a connection closes it.
void beast_close_socket(BridgeSocket& socket);
void teardown(boost::beast::role_type role, BridgeSocket& socket, boost::system::error_code& ec);

template <class Handler>
void async_teardown(boost::beast::role_type, BridgeSocket& socket, Handler&& handler) {
    boost::system::error_code ec;
    socket.close(ec);
    boost::asio::post(socket.get_executor(),
                      [handler = std::forward<Handler>(handler), ec]() mutable { handler(ec); });
}

} // namespace zilk::bridge
