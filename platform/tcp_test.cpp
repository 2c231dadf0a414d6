#include "platform/tcp.hpp"

#include <utility> // before Asio, for GCC 12

#include <boost/asio.hpp>
#include <gtest/gtest.h>
#include <thread>

using namespace zilk;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
constexpr std::chrono::seconds timeout{5};

// Serves one connection: reads the four-byte request, sends `answer` and closes.
class OneAnswerServer {
public:
    explicit OneAnswerServer(std::string answer)
        : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
          thread_([this, answer = std::move(answer)] {
              boost::system::error_code ec;
              tcp::socket socket = acceptor_.accept(ec);
              if (ec) {
                  return;
              }
              char request[4];
              asio::read(socket, asio::buffer(request), ec);
              asio::write(socket, asio::buffer(answer), ec);
              socket.shutdown(tcp::socket::shutdown_send, ec);
              // The client closes first, so that no unread byte resets the connection.
              asio::read(socket, asio::buffer(request), ec);
          }) {}
    ~OneAnswerServer() { thread_.join(); }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

// A port on which nothing listens (just now).
uint16_t free_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}
} // namespace

TEST(TcpExchange, AnswersUpToTheLargestSize) {
    struct Case {
        size_t answer_size;
        bool ok;
    } cases[] = {{0, true}, {100, true}, {101, false}, {100000, false}};
    for (const auto& c : cases) {
        OneAnswerServer server(std::string(c.answer_size, 'a'));
        auto answer = platform::tcp_exchange_loopback(server.port(), "ping", timeout, 100);
        if (c.ok) {
            ASSERT_TRUE(answer) << answer.error().text;
            EXPECT_EQ(*answer, std::string(c.answer_size, 'a'));
        } else {
            ASSERT_FALSE(answer) << c.answer_size;
            EXPECT_FALSE(answer.error().refused);
            EXPECT_EQ(answer.error().text, "the answer is larger than 100 bytes");
        }
    }
}

TEST(TcpExchange, NothingListeningIsRefusedEvenWhenTheSocketMeetsItself) {
    uint16_t port = free_port();
    auto plain = platform::tcp_exchange_loopback(port, "ping", timeout, 100);
    ASSERT_FALSE(plain);
    EXPECT_TRUE(plain.error().refused) << plain.error().text;
    // With the destination port as its own source port the socket connects to itself; what it
    // would then read is its own request, and then nothing until the time-out.
    auto itself = platform::tcp_exchange_loopback(port, "ping", std::chrono::seconds{1}, 100, port);
    ASSERT_FALSE(itself) << *itself;
    EXPECT_TRUE(itself.error().refused) << itself.error().text;
}
