#include "platform/tcp.hpp"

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

class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

sockaddr_in loopback_address(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

bool connected_to_itself(int fd) {
    sockaddr_in local{}, remote{};
    socklen_t local_size = sizeof local, remote_size = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) {
        return false;
    }
    return local.sin_port == remote.sin_port && local.sin_addr.s_addr == remote.sin_addr.s_addr;
}
} // namespace

std::expected<std::string, TcpFailure>
tcp_exchange_loopback(uint16_t port, std::string_view request, std::chrono::seconds receive_timeout,
                      size_t largest_answer, uint16_t local_port) {
    Socket s;
    if (s.fd() < 0) {
        return std::unexpected(failure(errno));
    }
    if (local_port != 0) {
        sockaddr_in local = loopback_address(local_port);
        if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            return std::unexpected(failure(errno));
        }
    }
    sockaddr_in addr = loopback_address(port);
    int rc;
    do {
        rc = ::connect(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        return std::unexpected(failure(errno));
    }
    if (connected_to_itself(s.fd())) {
        return std::unexpected(failure(ECONNREFUSED));
    }
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(receive_timeout.count());
    if (::setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        return std::unexpected(failure(errno));
    }
    while (!request.empty()) {
        ssize_t n = ::send(s.fd(), request.data(), request.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::unexpected(failure(n < 0 ? errno : EPIPE));
        }
        request.remove_prefix(static_cast<size_t>(n));
    }
    std::string answer;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::recv(s.fd(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::unexpected(failure(errno));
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
