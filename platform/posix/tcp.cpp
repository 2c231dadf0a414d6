#include "platform/tcp.hpp"
#include "platform/loopback.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace zilk::platform {

namespace {
TcpFailure failure(int err) {
    return TcpFailure{err == ECONNREFUSED,
                      std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"};
}

// `name` is getsockname or getpeername.
std::optional<SocketEnd> end_of(int fd, decltype(&::getsockname) name) {
    sockaddr_in addr{};
    socklen_t size = sizeof addr;
    if (name(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        return std::nullopt;
    }
    return end_of_address(addr);
}

// The socket calls, each made again when a signal cut it short.
class PosixSocket final : public LoopbackSocket {
public:
    ~PosixSocket() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    std::expected<void, TcpFailure> open() override {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return done(fd_ >= 0 ? 0 : -1);
    }
    std::expected<void, TcpFailure> bind(SocketEnd local) override {
        auto addr = ipv4_address<sockaddr_in>(local, AF_INET);
        return done(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    }
    std::expected<void, TcpFailure> connect(SocketEnd remote) override {
        auto addr = ipv4_address<sockaddr_in>(remote, AF_INET);
        int rc;
        do {
            rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        } while (rc != 0 && errno == EINTR);
        return done(rc);
    }
    std::optional<SocketEnd> own_end() override { return end_of(fd_, ::getsockname); }
    std::optional<SocketEnd> peer_end() override { return end_of(fd_, ::getpeername); }
    std::expected<void, TcpFailure> set_receive_timeout(std::chrono::seconds timeout) override {
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(timeout.count());
        return done(::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv));
    }
    std::expected<size_t, TcpFailure> send(std::string_view bytes) override {
        ssize_t n;
        do {
            n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            return std::unexpected(failure(n < 0 ? errno : EPIPE));
        }
        return static_cast<size_t>(n);
    }
    std::expected<size_t, TcpFailure> receive(std::span<char> buffer) override {
        ssize_t n;
        do {
            n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            return std::unexpected(failure(errno));
        }
        return static_cast<size_t>(n);
    }
    TcpFailure refused() const override { return failure(ECONNREFUSED); }

private:
    static std::expected<void, TcpFailure> done(int rc) {
        if (rc != 0) {
            return std::unexpected(failure(errno));
        }
        return {};
    }

    int fd_ = -1;
};
} // namespace

std::expected<std::string, TcpFailure>
tcp_exchange_loopback(uint16_t port, std::string_view request, std::chrono::seconds receive_timeout,
                      size_t largest_answer, uint16_t local_port) {
    PosixSocket socket;
    return exchange_over_loopback(socket, port, request, receive_timeout, largest_answer,
                                  local_port);
}

std::expected<std::size_t, std::error_code>
send_without_waiting(SocketHandle socket, std::span<const std::string_view> parts) {
    std::vector<iovec> pieces;
    pieces.reserve(parts.size());
    for (auto part : parts) {
        if (!part.empty()) {
            pieces.push_back(iovec{const_cast<char*>(part.data()), part.size()});
        }
    }
    if (pieces.empty()) {
        return 0;
    }
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = pieces.size();
    for (;;) {
        ssize_t sent = ::sendmsg(static_cast<int>(socket), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) {
            return static_cast<std::size_t>(sent);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        if (errno != EINTR) {
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
    }
}

} // namespace zilk::platform
