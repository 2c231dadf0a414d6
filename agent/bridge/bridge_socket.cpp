#include <utility> // before Asio: Boost 1.74's coroutine support needs it under GCC 12

#include "agent/bridge/bridge_socket.hpp"

#include "platform/log.hpp"
#include "platform/tcp.hpp"

#include <array>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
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

std::string system_failure(std::string_view what, const error_code& ec) {
    return std::string(what) + ": " + platform::log_text(ec.message());
}

namespace {

std::size_t total_size(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (auto part : parts) {
        size += part.size();
    }
    return size;
}

} // namespace

SocketWriter::SocketWriter(asio::ip::tcp::socket& socket, std::size_t largest_unread)
    : socket_(socket), executor_(socket.get_executor()),
      handle_(static_cast<platform::SocketHandle>(socket.native_handle())),
      largest_unread_(largest_unread) {
    error_code ec;
    socket.non_blocking(true, ec);
    if (ec) {
        (void)break_off(ec, system_failure("cannot make the socket non-blocking", ec));
    }
}

bool SocketWriter::send(std::string_view text) {
    std::string header = text_frame_header(text.size());
    return !hand_over({header, text}, nullptr);
}

void SocketWriter::write(std::string bytes, Done done) {
    if (auto ec = hand_over({bytes}, done)) {
        asio::post(executor_, [done, ec] { done(ec); });
    }
}

error_code SocketWriter::hand_over(std::initializer_list<std::string_view> parts, Done done) {
    std::size_t size = total_size(parts);
    bool out = false;
    bool start_writing = false;
    error_code failed;
    std::string why;
    std::deque<Chunk> dropped;
    {
        std::lock_guard guard(lock_);
        if (stopped_) {
            return failure_ ? failure_ : error_code(asio::error::operation_aborted);
        }
        std::size_t sent = 0;
        if (!busy_) {
            // Nothing queued and no write running: until the lock is let go, this thread is
            // the socket's only writer.
            auto result =
                platform::send_without_waiting(handle_, std::span(parts.begin(), parts.size()));
            sent = result.value_or(0);
            out = result && sent == size;
            if (!result) {
                failed = error_code(result.error().value(), boost::system::system_category());
                why = system_failure("send failed", failed);
            }
        }
        if (!out && !failed && unread_ + (size - sent) > largest_unread_) {
            failed = asio::error::no_buffer_space;
            why = fmt::format("unread frames over {} MiB", largest_unread_ >> 20);
        }
        if (failed) {
            dropped = break_off(failed, std::move(why));
        } else if (!out) {
            queue_rest(parts, sent, std::move(done));
            start_writing = !busy_;
            busy_ = true;
        }
    }
    if (failed) {
        broken(std::move(dropped), failed);
        return failed;
    }
    if (out && done) {
        // The websocket layer's handler must not run inside the call that started it.
        asio::post(executor_, [done = std::move(done)] { done(error_code()); });
    }
    if (start_writing) {
        asio::post(executor_, [self = shared_from_this()] { self->pump(); });
    }
    return {};
}

void SocketWriter::queue_rest(std::initializer_list<std::string_view> parts, std::size_t sent,
                              Done done) {
    std::size_t rest = total_size(parts) - sent;
    // Frames that nobody waits on share chunks of room made ahead, so that what waits costs
    // little more than its bytes, however small the frames.
    constexpr std::size_t shared_chunk = 64 * 1024;
    Chunk* chunk = queued_.empty() ? nullptr : &queued_.back();
    if (done || !chunk || chunk->done || chunk->bytes.capacity() - chunk->bytes.size() < rest) {
        chunk = &queued_.emplace_back(Chunk{{}, std::move(done)});
        chunk->bytes.reserve(chunk->done ? rest : std::max(rest, shared_chunk));
    }
    for (auto part : parts) {
        std::size_t skip = std::min(sent, part.size());
        chunk->bytes.append(part.substr(skip));
        sent -= skip;
    }
    unread_ += rest;
}

std::deque<SocketWriter::Chunk> SocketWriter::break_off(error_code ec, std::string reason) {
    stopped_ = true;
    failure_ = ec;
    reason_ = std::move(reason);
    std::deque<Chunk> dropped;
    dropped.swap(queued_);
    return dropped;
}

void SocketWriter::broken(std::deque<Chunk> dropped, error_code ec) {
    fail_queued(std::move(dropped), ec);
    asio::post(executor_, [self = shared_from_this()] { self->close_and_report(); });
}

void SocketWriter::close_and_report() {
    error_code ignored;
    close_socket(ignored);
    std::string reason;
    {
        std::lock_guard guard(lock_);
        reason = reason_;
    }
    if (report_ && !reported_ && !reason.empty()) {
        reported_ = true;
        report_(reason);
    }
}

void SocketWriter::when_broken(Report report) {
    report_ = std::move(report);
    bool broke;
    {
        std::lock_guard guard(lock_);
        broke = !reason_.empty();
    }
    if (broke) {
        asio::post(executor_, [self = shared_from_this()] { self->close_and_report(); });
    }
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
    std::size_t bytes = 0;
    for (auto& chunk : chunks) {
        bytes += chunk.bytes.size();
        if (chunk.done) {
            chunk.done(ec);
        }
    }
    std::deque<Chunk> dropped;
    bool breaks = false;
    {
        std::lock_guard guard(lock_);
        unread_ -= std::min(unread_, bytes);
        if (ec && !stopped_) {
            dropped = break_off(ec, system_failure("send failed", ec));
            breaks = true;
        }
    }
    if (breaks) {
        broken(std::move(dropped), ec);
    } else if (!ec) {
        pump();
    }
}

void SocketWriter::stop() {
    std::deque<Chunk> dropped;
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        dropped.swap(queued_);
    }
    fail_queued(std::move(dropped), asio::error::operation_aborted);
}

bool SocketWriter::stopped() const {
    std::lock_guard guard(lock_);
    return stopped_;
}

void SocketWriter::close_socket(error_code& ec) {
    std::deque<Chunk> dropped;
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        if (socket_open_) {
            socket_open_ = false;
            // The read and a write still running end with operation_aborted. Under Wine a
            // close alone does not always end a read while a write waits on the peer.
            error_code ignored;
            socket_.cancel(ignored);
            socket_.close(ec);
        }
        dropped.swap(queued_);
    }
    fail_queued(std::move(dropped), asio::error::operation_aborted);
}

void SocketWriter::fail_queued(std::deque<Chunk> chunks, error_code ec) {
    for (auto& chunk : chunks) {
        if (chunk.done) {
            asio::post(executor_, [done = std::move(chunk.done), ec] { done(ec); });
        }
    }
}

BridgeSocket::BridgeSocket(asio::ip::tcp::socket socket, std::size_t largest_unread)
    : socket_(std::move(socket)), writer_(std::make_shared<SocketWriter>(socket_, largest_unread)) {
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
