#include <utility> // before Asio: Boost 1.74's coroutine support needs it under GCC 12

#include "agent/bridge/bridge_socket.hpp"

#include "platform/tcp.hpp"

#include <array>
#include <boost/asio/write.hpp>
#include <vector>

namespace zilk::bridge {

namespace asio = boost::asio;
using boost::system::error_code;

std::string text_frame_header(std::size_t size) {
    std::string header;
    header.push_back(static_cast<char>(0x81)); // the last frame of a text message
    if (size < 126) {
        header.push_back(static_cast<char>(size));
        return header;
    }
    int bytes = size <= 0xffff ? 2 : 8;
    header.push_back(static_cast<char>(bytes == 2 ? 126 : 127));
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        header.push_back(static_cast<char>((static_cast<uint64_t>(size) >> shift) & 0xff));
    }
    return header;
}

SocketWriter::SocketWriter(asio::ip::tcp::socket& socket)
    : socket_(socket), executor_(socket.get_executor()),
      handle_(static_cast<platform::SocketHandle>(socket.native_handle())) {}

bool SocketWriter::send(std::string_view text) {
    std::string header = text_frame_header(text.size());
    return hand_over({header, text}, nullptr);
}

void SocketWriter::write(std::string bytes, Done done) {
    if (!hand_over({bytes}, done)) {
        asio::post(executor_, [done] { done(asio::error::operation_aborted); });
    }
}

bool SocketWriter::hand_over(std::initializer_list<std::string_view> parts, Done done) {
    std::size_t size = 0;
    for (auto part : parts) {
        size += part.size();
    }
    bool out = false;
    bool start_writing = false;
    {
        std::lock_guard guard(lock_);
        if (stopped_) {
            return false;
        }
        std::size_t sent = 0;
        if (!busy_) {
            // Nothing queued and no write running: until the lock is let go, this thread is
            // the socket's only writer.
            auto result =
                platform::send_without_waiting(handle_, std::span(parts.begin(), parts.size()));
            if (!result) {
                // The reader sees the same and ends the connection.
                stopped_ = true;
                return false;
            }
            sent = *result;
            out = sent == size;
            start_writing = !out;
            busy_ = !out;
        }
        if (!out) {
            std::string rest;
            rest.reserve(size - sent);
            for (auto part : parts) {
                std::size_t skip = std::min(sent, part.size());
                rest.append(part.substr(skip));
                sent -= skip;
            }
            queued_.push_back(Chunk{std::move(rest), std::move(done)});
        }
    }
    if (out && done) {
        // The websocket layer's handler must not run inside the call that started it.
        asio::post(executor_, [done = std::move(done)] { done(error_code()); });
    }
    if (start_writing) {
        asio::post(executor_, [self = shared_from_this()] { self->pump(); });
    }
    return true;
}

void SocketWriter::pump() {
    {
        std::lock_guard guard(lock_);
        if (queued_.empty() || !socket_open_) {
            busy_ = false;
            return;
        }
        writing_.swap(queued_);
    }
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(writing_.size());
    for (const auto& chunk : writing_) {
        buffers.push_back(asio::buffer(chunk.bytes));
    }
    asio::async_write(
        socket_, buffers,
        [self = shared_from_this()](const error_code& ec, std::size_t) { self->written(ec); });
}

void SocketWriter::written(const error_code& ec) {
    std::deque<Chunk> chunks;
    chunks.swap(writing_);
    for (auto& chunk : chunks) {
        if (chunk.done) {
            chunk.done(ec);
        }
    }
    if (ec) {
        std::deque<Chunk> dropped;
        {
            // Ends silently, without a close frame; senders find it stopped.
            std::lock_guard guard(lock_);
            stopped_ = true;
            dropped.swap(queued_);
        }
        fail_queued(std::move(dropped));
        return;
    }
    pump();
}

void SocketWriter::stop() {
    std::deque<Chunk> dropped;
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        dropped.swap(queued_);
    }
    fail_queued(std::move(dropped));
}

void SocketWriter::close_socket(error_code& ec) {
    std::deque<Chunk> dropped;
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        if (socket_open_) {
            socket_open_ = false;
            socket_.close(ec); // a write still running ends with operation_aborted
        }
        dropped.swap(queued_);
    }
    fail_queued(std::move(dropped));
}

void SocketWriter::fail_queued(std::deque<Chunk> chunks) {
    for (auto& chunk : chunks) {
        if (chunk.done) {
            asio::post(executor_,
                       [done = std::move(chunk.done)] { done(asio::error::operation_aborted); });
        }
    }
}

BridgeSocket::BridgeSocket(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
    // So that a send from another thread takes what fits and never waits (Windows has no
    // per-call flag for that).
    error_code ignored;
    socket_.non_blocking(true, ignored);
    writer_ = std::make_shared<SocketWriter>(socket_);
}

BridgeSocket::~BridgeSocket() {
    error_code ignored;
    writer_->close_socket(ignored);
}

void beast_close_socket(BridgeSocket& socket) {
    error_code ignored;
    socket.close(ignored);
}

void teardown(boost::beast::role_type, BridgeSocket& socket, error_code& ec) {
    socket.close(ec);
}

} // namespace zilk::bridge
