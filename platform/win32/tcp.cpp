#include "platform/tcp.hpp"
#include "platform/loopback.hpp"
#include "platform/win32/wide.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <vector>

namespace zilk::platform {

namespace {
TcpFailure failure(int err) {
    return TcpFailure{err == WSAECONNREFUSED, system_error_text(static_cast<unsigned long>(err)) +
                                                  " (os error " + std::to_string(err) + ")"};
}

bool winsock_ready() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

// `name` is getsockname or getpeername.
std::optional<SocketEnd> end_of(SOCKET s, decltype(&::getsockname) name) {
    sockaddr_in addr{};
    int size = sizeof addr;
    if (name(s, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        return std::nullopt;
    }
    return end_of_address(addr);
}

std::expected<void, TcpFailure> done(int rc) {
    if (rc != 0) {
        return std::unexpected(failure(WSAGetLastError()));
    }
    return {};
}

// The Winsock calls.
class WinsockSocket final : public LoopbackSocket {
public:
    ~WinsockSocket() override {
        if (s_ != INVALID_SOCKET) {
            ::closesocket(s_);
        }
    }

    std::expected<void, TcpFailure> open() override {
        if (!winsock_ready()) {
            return std::unexpected(failure(WSANOTINITIALISED));
        }
        s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        return done(s_ != INVALID_SOCKET ? 0 : SOCKET_ERROR);
    }
    std::expected<void, TcpFailure> bind(SocketEnd local) override {
        auto addr = ipv4_address<sockaddr_in>(local, AF_INET);
        return done(::bind(s_, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    }
    std::expected<void, TcpFailure> connect(SocketEnd remote) override {
        auto addr = ipv4_address<sockaddr_in>(remote, AF_INET);
        return done(::connect(s_, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    }
    std::optional<SocketEnd> own_end() override { return end_of(s_, ::getsockname); }
    std::optional<SocketEnd> peer_end() override { return end_of(s_, ::getpeername); }
    std::expected<void, TcpFailure> set_receive_timeout(std::chrono::seconds timeout) override {
        DWORD ms = static_cast<DWORD>(timeout.count() * 1000);
        return done(::setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                                 sizeof ms));
    }
    std::expected<size_t, TcpFailure> send(std::string_view bytes) override {
        int chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<int>(bytes.size());
        int n = ::send(s_, bytes.data(), chunk, 0);
        if (n <= 0) {
            return std::unexpected(failure(n < 0 ? WSAGetLastError() : WSAECONNABORTED));
        }
        return static_cast<size_t>(n);
    }
    std::expected<size_t, TcpFailure> receive(std::span<char> buffer) override {
        int chunk = buffer.size() > 0x40000000 ? 0x40000000 : static_cast<int>(buffer.size());
        int n = ::recv(s_, buffer.data(), chunk, 0);
        if (n < 0) {
            return std::unexpected(failure(WSAGetLastError()));
        }
        return static_cast<size_t>(n);
    }
    TcpFailure refused() const override { return failure(WSAECONNREFUSED); }

private:
    SOCKET s_ = INVALID_SOCKET;
};
} // namespace

std::expected<std::string, TcpFailure>
tcp_exchange_loopback(uint16_t port, std::string_view request, std::chrono::seconds receive_timeout,
                      size_t largest_answer, uint16_t local_port) {
    WinsockSocket socket;
    return exchange_over_loopback(socket, port, request, receive_timeout, largest_answer,
                                  local_port);
}

std::expected<std::size_t, std::error_code>
send_without_waiting(SocketHandle socket, std::span<const std::string_view> parts) {
    std::vector<WSABUF> pieces;
    pieces.reserve(parts.size());
    for (auto part : parts) {
        if (!part.empty()) {
            pieces.push_back(
                WSABUF{static_cast<ULONG>(part.size()), const_cast<char*>(part.data())});
        }
    }
    if (pieces.empty()) {
        return 0;
    }
    DWORD sent = 0;
    // No overlapped structure: on a socket in non-blocking mode the call takes what fits now.
    if (::WSASend(static_cast<SOCKET>(socket), pieces.data(), static_cast<DWORD>(pieces.size()),
                  &sent, 0, nullptr, nullptr) == 0) {
        return static_cast<std::size_t>(sent);
    }
    int err = ::WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
        return 0;
    }
    return std::unexpected(std::error_code(err, std::system_category()));
}

} // namespace zilk::platform
