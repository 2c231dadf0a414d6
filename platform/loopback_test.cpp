#include "platform/loopback.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <algorithm>
#include <cstring>
#include <vector>

namespace zilk::platform {
namespace {

using namespace std::chrono_literals;

// A socket that records its calls, takes `send_limit` bytes a send, answers `answer` piece by
// piece and fails the call named `failing`.
class FakeSocket final : public LoopbackSocket {
public:
    std::vector<std::string> calls;
    std::string failing;
    std::optional<SocketEnd> own = SocketEnd{loopback_address, 50000};
    std::optional<SocketEnd> peer = SocketEnd{loopback_address, 4000};
    size_t send_limit = 3;
    std::string sent;
    std::vector<std::string> answer;

    std::expected<void, TcpFailure> open() override { return call("open"); }
    std::expected<void, TcpFailure> bind(SocketEnd local) override {
        return call("bind " + text(local));
    }
    std::expected<void, TcpFailure> connect(SocketEnd remote) override {
        return call("connect " + text(remote));
    }
    std::optional<SocketEnd> own_end() override { return own; }
    std::optional<SocketEnd> peer_end() override { return peer; }
    std::expected<void, TcpFailure> set_receive_timeout(std::chrono::seconds timeout) override {
        return call("timeout " + std::to_string(timeout.count()));
    }
    std::expected<size_t, TcpFailure> send(std::string_view bytes) override {
        if (auto made = call("send"); !made) {
            return std::unexpected(made.error());
        }
        size_t taken = std::min(bytes.size(), send_limit);
        sent.append(bytes.substr(0, taken));
        return taken;
    }
    std::expected<size_t, TcpFailure> receive(std::span<char> buffer) override {
        if (auto made = call("receive"); !made) {
            return std::unexpected(made.error());
        }
        if (answer.empty()) {
            return 0;
        }
        std::string piece = answer.front();
        answer.erase(answer.begin());
        std::memcpy(buffer.data(), piece.data(), piece.size());
        return piece.size();
    }
    TcpFailure refused() const override { return TcpFailure{true, "refused"}; }

private:
    static std::string text(SocketEnd end) {
        return std::to_string(end.address) + ":" + std::to_string(end.port);
    }
    std::expected<void, TcpFailure> call(std::string what) {
        calls.push_back(what);
        if (what.starts_with(failing) && !failing.empty()) {
            return std::unexpected(TcpFailure{false, "failed: " + failing});
        }
        return {};
    }
};

const std::string loopback = std::to_string(loopback_address);

TEST(LoopbackExchange, SendsTheRequestWholeAndGathersTheAnswerUntilClosed) {
    FakeSocket socket;
    socket.answer = {"an", "swer"};
    auto answer = exchange_over_loopback(socket, 4000, "request", 5s, 100, 0);
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(*answer, "answer");
    EXPECT_EQ(socket.sent, "request");
    EXPECT_EQ(socket.calls,
              (std::vector<std::string>{"open", "connect " + loopback + ":4000", "timeout 5",
                                        "send", "send", "send", "receive", "receive", "receive"}));

    FakeSocket named;
    ASSERT_TRUE(exchange_over_loopback(named, 4000, "", 5s, 100, 4000));
    EXPECT_EQ(named.calls,
              (std::vector<std::string>{"open", "bind " + loopback + ":4000",
                                        "connect " + loopback + ":4000", "timeout 5", "receive"}));
}

TEST(LoopbackExchange, ASocketConnectedToItselfIsRefused) {
    FakeSocket socket;
    socket.own = socket.peer;
    auto answer = exchange_over_loopback(socket, 4000, "request", 5s, 100, 4000);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().refused);
    EXPECT_EQ(socket.sent, "");

    // Ends the system cannot tell are no reason to refuse.
    FakeSocket unknown;
    unknown.own.reset();
    unknown.peer = unknown.own;
    EXPECT_TRUE(exchange_over_loopback(unknown, 4000, "request", 5s, 100, 0));
}

TEST(LoopbackExchange, AnswersUpToTheLargestSize) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"answ", "er"}, true},
        {{"answer", "!"}, false},
        {{"answer!"}, false},
    };
    for (const auto& [pieces, ok] : cases) {
        FakeSocket socket;
        socket.answer = pieces;
        auto answer = exchange_over_loopback(socket, 4000, "request", 5s, 6, 0);
        ASSERT_EQ(answer.has_value(), ok) << pieces.front();
        if (!ok) {
            EXPECT_FALSE(answer.error().refused);
            EXPECT_EQ(answer.error().text, "the answer is larger than 6 bytes");
        }
    }
}

TEST(LoopbackExchange, AFailingStepEndsTheExchangeWithItsFailure) {
    for (const char* step : {"open", "bind", "connect", "timeout", "send", "receive"}) {
        FakeSocket socket;
        socket.failing = step;
        auto answer = exchange_over_loopback(socket, 4000, "request", 5s, 100, 4001);
        ASSERT_FALSE(answer) << step;
        EXPECT_EQ(answer.error().text, std::string("failed: ") + step);
        EXPECT_TRUE(socket.calls.back().starts_with(step)) << step;
    }
}

TEST(LoopbackExchange, EndsGoIntoTheSystemsAddressAndBack) {
    const SocketEnd end{loopback_address, 8080};
    auto address = ipv4_address<sockaddr_in>(end, AF_INET);
    EXPECT_EQ(address.sin_family, AF_INET);
    EXPECT_EQ(address.sin_port, htons(8080));
    EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(end_of_address(address), end);
}

} // namespace
} // namespace zilk::platform
