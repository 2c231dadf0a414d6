#include <utility> // before Asio: Boost 1.74's coroutine support needs it under GCC 12

#include "agent/bridge/bridge_socket.hpp"
#include "platform/log_capture.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <cstring>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <thread>

using namespace zilk;
using namespace zilk::bridge;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// The server end of one connection over a BridgeSocket, run by an I/O thread of its own. It
// answers every text message "ping N" with "pong N" from that thread, and the websocket
// layer answers pings with pongs, both through the same writer as every other sender. It
// keeps what its writer reports when it breaks, and notes when its reading ends.
class Server {
public:
    explicit Server(std::size_t largest_unread = std::size_t{64} << 20)
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        acceptor_.async_accept([this, largest_unread](error_code ec, tcp::socket socket) {
            if (ec) {
                accepted_.set_value();
                return;
            }
            ws_ = std::make_unique<websocket::stream<BridgeSocket>>(std::move(socket),
                                                                    largest_unread);
            ws_->next_layer().writer()->when_broken(
                [this](const std::string& reason) { broken_.set_value(reason); });
            ws_->async_accept([this](error_code) {
                writer_ = ws_->next_layer().writer();
                accepted_.set_value();
                read();
            });
        });
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Server() {
        asio::post(io_, [this] {
            if (ws_) {
                error_code ignored;
                ws_->next_layer().close(ignored);
            }
        });
        work_.reset();
        thread_.join();
    }

    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // Once the handshake is answered.
    std::shared_ptr<SocketWriter> writer() {
        accepted_future_.wait();
        return writer_;
    }
    // Runs `work` on the I/O thread and waits for it.
    void on_io(std::function<void()> work) {
        std::promise<void> ran;
        asio::post(io_, [&] {
            work();
            ran.set_value();
        });
        ran.get_future().wait();
    }
    BridgeSocket& socket() { return ws_->next_layer(); }
    // Why the writer broke; the wait's limit only ends a broken test.
    std::string broken() {
        auto reported = broken_.get_future();
        if (reported.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            return "(the writer did not report)";
        }
        return reported.get();
    }
    // Whether reading ended (with an error: the peer never closes), waiting for it.
    bool read_ended() {
        return read_ended_future_.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }

private:
    void read() {
        ws_->async_read(buffer_, [this](error_code ec, std::size_t) {
            if (ec) {
                read_ended_.set_value();
                return;
            }
            std::string text = beast::buffers_to_string(buffer_.data());
            buffer_.consume(buffer_.size());
            if (text.starts_with("ping ")) {
                (void)writer_->send("pong " + text.substr(5));
            }
            read();
        });
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    tcp::acceptor acceptor_;
    std::unique_ptr<websocket::stream<BridgeSocket>> ws_;
    std::shared_ptr<SocketWriter> writer_;
    beast::flat_buffer buffer_;
    std::promise<void> accepted_;
    std::shared_future<void> accepted_future_ = accepted_.get_future().share();
    std::promise<std::string> broken_;
    std::promise<void> read_ended_;
    std::future<void> read_ended_future_ = read_ended_.get_future();
    std::thread thread_;
};

// "<sender> <number> <padding>", padded to the size given.
std::string numbered(int sender, int number, std::size_t size) {
    std::string text = std::to_string(sender) + " " + std::to_string(number) + " ";
    text.resize(std::max(size, text.size()), 'x');
    return text;
}

// The peer: connected to the server, its handshake done.
struct Peer {
    explicit Peer(Server& server) {
        ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
        ws.handshake("127.0.0.1", "/");
    }
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
};

} // namespace

// Senders on several threads, the I/O thread's own answers and the websocket layer's pongs,
// all at once, while the peer reads nothing at first: the socket's buffers fill, so frames are
// sent whole from their threads, cut short and finished by the I/O thread, and queued behind
// it. The peer's websocket layer checks every frame's framing (the sizes cross the header's
// length forms); each sender's frames, the answers and the pongs come whole and in order.
TEST(BridgeSocket, FramesFromManyThreadsArriveWholeAndInEachSendersOrder) {
    Server server;
    Peer peer(server);
    auto& client = peer.ws;
    client.read_message_max(std::size_t{1} << 24);
    auto writer = server.writer();
    ASSERT_TRUE(writer);

    constexpr int senders = 4;
    constexpr int frames = 100;
    const std::size_t sizes[] = {3, 125, 126, 127, 1000, 65535, 65536, 65537, 150000};
    std::vector<std::thread> threads;
    for (int sender = 0; sender < senders; ++sender) {
        threads.emplace_back([&, sender] {
            for (int n = 0; n < frames; ++n) {
                EXPECT_TRUE(writer->send(numbered(sender, n, sizes[(n + sender) % 9])));
            }
        });
    }
    constexpr int pings = 40;
    for (int n = 0; n < pings; ++n) {
        client.text(true);
        client.write(asio::buffer("ping " + std::to_string(n)));
        client.ping(websocket::ping_data(std::to_string(n)));
    }
    for (auto& thread : threads) {
        thread.join();
    }

    int pongs_seen = 0;
    client.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::pong) {
            EXPECT_EQ(std::string(payload), std::to_string(pongs_seen));
            ++pongs_seen;
        }
    });
    std::map<int, int> next_of_sender;
    int answers_seen = 0;
    while (answers_seen < pings || next_of_sender.size() < senders ||
           std::any_of(next_of_sender.begin(), next_of_sender.end(),
                       [](const auto& entry) { return entry.second < frames; })) {
        beast::flat_buffer buffer;
        client.read(buffer);
        std::string text = beast::buffers_to_string(buffer.data());
        if (text.starts_with("pong ")) {
            ASSERT_EQ(text, "pong " + std::to_string(answers_seen));
            ++answers_seen;
            continue;
        }
        int sender = std::stoi(text);
        int number = std::stoi(text.substr(text.find(' ') + 1));
        ASSERT_EQ(text, numbered(sender, number, sizes[(number + sender) % 9]));
        ASSERT_EQ(number, next_of_sender[sender]) << "sender " << sender;
        ++next_of_sender[sender];
    }
    // A last answer, which comes after the last pong.
    client.write(asio::buffer(std::string("ping end")));
    beast::flat_buffer last;
    client.read(last);
    EXPECT_EQ(beast::buffers_to_string(last.data()), "pong end");
    EXPECT_EQ(pongs_seen, pings);

    // Closed through the socket: senders are refused from then on.
    server.on_io([&] {
        error_code ignored;
        writer->close_socket(ignored);
    });
    EXPECT_FALSE(writer->send("late"));
}

TEST(BridgeSocket, StoppedWriterRefusesFrames) {
    Server server;
    Peer peer(server);
    auto& client = peer.ws;
    auto writer = server.writer();
    ASSERT_TRUE(writer->send("before"));
    writer->stop();
    EXPECT_FALSE(writer->send("after"));
    beast::flat_buffer buffer;
    client.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "before");
}

// A send that fails on the writer's side alone (here the socket no longer sends; on Windows a
// send-side resource error does the same) while reading goes on: the writer closes the
// connection, so its reading ends, and says why; the websocket layer's write gets the
// system's error; the queue over the writer counts as closed.
TEST(BridgeSocket, AFailedSendClosesTheConnectionAndSaysWhy) {
    Server server;
    Peer peer(server);
    auto writer = server.writer();
    plugins::OutgoingQueue queue(writer);
    ASSERT_TRUE(queue.put("before"));

    std::promise<error_code> written;
    server.on_io([&] {
        error_code ec;
        server.socket().shutdown(tcp::socket::shutdown_send, ec);
        EXPECT_FALSE(ec) << ec.message();
        writer->write("bytes", [&](const error_code& ec) { written.set_value(ec); });
    });
    error_code ec = written.get_future().get();
    EXPECT_TRUE(ec);
    EXPECT_NE(ec, asio::error::operation_aborted);
    EXPECT_EQ(server.broken(), system_failure("send failed", ec));
    EXPECT_TRUE(server.read_ended()) << "the connection was not closed";
    EXPECT_TRUE(queue.closed());
    EXPECT_FALSE(queue.put("after"));
}

// A peer that takes nothing: the writer holds what the socket does not take up to its bound,
// then drops it, closes the connection and says why.
TEST(BridgeSocket, APeerThatTakesNothingIsCutOffPastTheBound) {
    constexpr std::size_t bound = std::size_t{1} << 20;
    Server server(bound);
    Peer peer(server);
    auto writer = server.writer();
    plugins::OutgoingQueue queue(writer);

    // Far more than the system's buffers and the bound together.
    const std::string frame(64 * 1024, 'x');
    int taken = 0;
    while (taken < 4096 && queue.put(frame)) {
        ++taken;
    }
    EXPECT_LT(taken, 4096) << "the writer took every frame";
    EXPECT_GE(static_cast<std::size_t>(taken) * frame.size(), bound);
    EXPECT_EQ(server.broken(), "unread frames over 1 MiB");
    EXPECT_TRUE(server.read_ended()) << "the connection was not closed";
    EXPECT_TRUE(queue.closed());
}

// One that cannot be made non-blocking (here a socket that is not open) is never sent on: a
// send from another thread could wait on it under the writer's lock.
TEST(BridgeSocket, ASocketThatCannotBeMadeNonBlockingIsNeverSentOn) {
    asio::io_context io;
    tcp::socket closed(io);
    auto writer = std::make_shared<SocketWriter>(closed, std::size_t{1} << 20);
    EXPECT_FALSE(writer->send("frame"));
    EXPECT_TRUE(writer->stopped());
    std::vector<std::string> reasons;
    error_code written;
    writer->when_broken([&](const std::string& reason) { reasons.push_back(reason); });
    writer->write("bytes", [&](const error_code& ec) { written = ec; });
    io.run();
    EXPECT_EQ(written, asio::error::bad_descriptor);
    EXPECT_THAT(reasons, testing::ElementsAre(
                             system_failure("cannot make the socket non-blocking", written)));
}

#ifndef _WIN32
namespace {
// The system's words for an error, as the error codes ask the C library for them: the test's
// own while `system_words` is set, so that a test sees what the writer makes of words it cannot
// choose. (Defined in the program, this takes the library's place for every caller in it.)
std::atomic<const std::string*> system_words{nullptr};
} // namespace

extern "C" char* strerror_r(int error, char* buffer, std::size_t size) noexcept {
    if (const std::string* words = system_words.load()) {
        return const_cast<char*>(words->c_str());
    }
    std::snprintf(buffer, size, "%s", std::strerror(error));
    return buffer;
}

// The system's words for a failure come from outside the agent (translated, in whatever form
// the system has them): each of the writer's failures keeps them on the one log line its
// reason goes into, cut short. Here the system's words try to end the line and forge others.
TEST(BridgeSocket, TheSystemsWordsForAFailureStayOnTheLogLine) {
    struct Hostile {
        Hostile() { system_words = &test::hostile_text; }
        ~Hostile() { system_words = nullptr; }
    } hostile;
    const std::string words = platform::log_text(test::hostile_text);
    auto kept_on_its_line = [&](const std::string& reason, const std::string& what) {
        EXPECT_FALSE(test::LogCapture::holds_line_break(reason)) << reason.substr(0, 200);
        EXPECT_EQ(reason, what + ": " + words) << reason.substr(0, 200);
    };

    { // The socket cannot be made non-blocking.
        asio::io_context io;
        tcp::socket closed(io);
        auto writer = std::make_shared<SocketWriter>(closed, std::size_t{1} << 20);
        std::vector<std::string> reasons;
        writer->when_broken([&](const std::string& reason) { reasons.push_back(reason); });
        io.run();
        ASSERT_EQ(reasons.size(), 1u);
        kept_on_its_line(reasons.front(), "cannot make the socket non-blocking");
    }
    { // A send from the caller's thread fails.
        Server server;
        Peer peer(server);
        auto writer = server.writer();
        server.on_io([&] {
            error_code ignored;
            server.socket().shutdown(tcp::socket::shutdown_send, ignored);
        });
        EXPECT_FALSE(writer->send("bytes"));
        kept_on_its_line(server.broken(), "send failed");
    }
    { // The I/O thread's write of what was queued fails: the peer reads nothing, so a frame far
      // larger than the system's buffers is queued, and the socket sends no more before the
      // write of the rest begins.
        Server server;
        Peer peer(server);
        auto writer = server.writer();
        server.on_io([&] {
            EXPECT_TRUE(writer->send(std::string(std::size_t{48} << 20, 'x')));
            error_code ignored;
            server.socket().shutdown(tcp::socket::shutdown_send, ignored);
        });
        kept_on_its_line(server.broken(), "send failed");
    }
}
#endif
