#include <utility> // before Asio: Boost 1.74's coroutine support needs it under GCC 12

#include "agent/bridge/bridge_socket.hpp"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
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
// layer answers pings with pongs, both through the same writer as every other sender.
class Server {
public:
    Server() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
            if (ec) {
                accepted_.set_value();
                return;
            }
            ws_ = std::make_unique<websocket::stream<BridgeSocket>>(std::move(socket));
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

private:
    void read() {
        ws_->async_read(buffer_, [this](error_code ec, std::size_t) {
            if (ec) {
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
    std::thread thread_;
};

// "<sender> <number> <padding>", padded to the size given.
std::string numbered(int sender, int number, std::size_t size) {
    std::string text = std::to_string(sender) + " " + std::to_string(number) + " ";
    text.resize(std::max(size, text.size()), 'x');
    return text;
}

// The peer: connected to the server, its handshake done.
void connect_client(websocket::stream<tcp::socket>& client, Server& server) {
    client.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    client.handshake("127.0.0.1", "/");
}

} // namespace

// Senders on several threads, the I/O thread's own answers and the websocket layer's pongs,
// all at once, while the peer reads nothing at first: the socket's buffers fill, so frames are
// sent whole from their threads, cut short and finished by the I/O thread, and queued behind
// it. The peer's websocket layer checks every frame's framing (the sizes cross the header's
// length forms); each sender's frames, the answers and the pongs come whole and in order.
TEST(BridgeSocket, FramesFromManyThreadsArriveWholeAndInEachSendersOrder) {
    Server server;
    asio::io_context client_io;
    websocket::stream<tcp::socket> client(client_io);
    connect_client(client, server);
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
    asio::io_context client_io;
    websocket::stream<tcp::socket> client(client_io);
    connect_client(client, server);
    auto writer = server.writer();
    ASSERT_TRUE(writer->send("before"));
    writer->stop();
    EXPECT_FALSE(writer->send("after"));
    beast::flat_buffer buffer;
    client.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "before");
}
