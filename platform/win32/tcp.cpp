#include "platform/tcp.hpp"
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

class Socket {
public:
    Socket() : s_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
    ~Socket() {
        if (s_ != INVALID_SOCKET) {
            ::closesocket(s_);
        }
    }
    SOCKET get() const { return s_; }

private:
    SOCKET s_;
};

sockaddr_in loopback_address(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

bool connected_to_itself(SOCKET s) {
    sockaddr_in local{}, remote{};
    int local_size = sizeof local, remote_size = sizeof remote;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(s, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) {
        return false;
    }
    return local.sin_port == remote.sin_port && local.sin_addr.s_addr == remote.sin_addr.s_addr;
}
} // namespace

std::expected<std::string, TcpFailure>
tcp_exchange_loopback(uint16_t port, std::string_view request, std::chrono::seconds receive_timeout,
                      size_t largest_answer, uint16_t local_port) {
    if (!winsock_ready()) {
        return std::unexpected(failure(WSANOTINITIALISED));
    }
    Socket s;
    if (s.get() == INVALID_SOCKET) {
        return std::unexpected(failure(WSAGetLastError()));
    }
    if (local_port != 0) {
        sockaddr_in local = loopback_address(local_port);
        if (::bind(s.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            return std::unexpected(failure(WSAGetLastError()));
        }
    }
    sockaddr_in addr = loopback_address(port);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return std::unexpected(failure(WSAGetLastError()));
    }
    if (connected_to_itself(s.get())) {
        return std::unexpected(failure(WSAECONNREFUSED));
    }
    DWORD timeout_ms = static_cast<DWORD>(receive_timeout.count() * 1000);
    if (::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
                     sizeof timeout_ms) != 0) {
        return std::unexpected(failure(WSAGetLastError()));
    }
    while (!request.empty()) {
        int chunk = request.size() > 0x40000000 ? 0x40000000 : static_cast<int>(request.size());
        int n = ::send(s.get(), request.data(), chunk, 0);
        if (n <= 0) {
            return std::unexpected(failure(n < 0 ? WSAGetLastError() : WSAECONNABORTED));
        }
        request.remove_prefix(static_cast<size_t>(n));
    }
    std::string answer;
    char buffer[8192];
    for (;;) {
        int n = ::recv(s.get(), buffer, sizeof buffer, 0);
        if (n < 0) {
            return std::unexpected(failure(WSAGetLastError()));
        }
        if (n == 0) {
            return answer;
        }
        if (static_cast<size_t>(n) > largest_answer - answer.size()) {
            return std::unexpected(TcpFailure{
                false, "the answer is larger than " + std::to_string(largest_answer) + " bytes"});
        }
        answer.append(buffer, static_cast<size_t>(n));
    }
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
