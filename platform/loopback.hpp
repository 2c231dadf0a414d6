#pragma once
// The steps of tcp_exchange_loopback (platform/tcp.hpp), written once: connect, refuse a socket
// that met itself, send the request whole, gather the answer up to its bound. Each system's
// half makes the system calls behind LoopbackSocket.
#include "platform/tcp.hpp"

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zilk::platform {

// One end of an IPv4 connection: the address and port in host byte order.
struct SocketEnd {
    uint32_t address = 0;
    uint16_t port = 0;
    bool operator==(const SocketEnd&) const = default;
};

inline constexpr uint32_t loopback_address = 0x7F000001; // 127.0.0.1

// Between host and network byte order (the same swap both ways).
template <typename Number> Number network_order(Number value) {
    if constexpr (std::endian::native == std::endian::little) {
        return std::byteswap(value);
    }
    return value;
}

// The system's sockaddr_in for an end, and the end it holds: the structure has the same fields
// on every system, the port and the address in network byte order.
template <typename SockaddrIn> SockaddrIn ipv4_address(SocketEnd end, int family) {
    SockaddrIn address{};
    address.sin_family = static_cast<decltype(address.sin_family)>(family);
    address.sin_port = network_order(end.port);
    const uint32_t in_network_order = network_order(end.address);
    static_assert(sizeof address.sin_addr == sizeof in_network_order);
    std::memcpy(&address.sin_addr, &in_network_order, sizeof in_network_order);
    return address;
}

template <typename SockaddrIn> SocketEnd end_of_address(const SockaddrIn& address) {
    uint32_t in_network_order = 0;
    std::memcpy(&in_network_order, &address.sin_addr, sizeof in_network_order);
    return SocketEnd{network_order(in_network_order), network_order(address.sin_port)};
}

// A TCP socket as the exchange uses it. Each call is the system's; a failure is the system's,
// described as TcpFailure says.
class LoopbackSocket {
public:
    LoopbackSocket() = default;
    LoopbackSocket(const LoopbackSocket&) = delete; // one owner closes the system's socket
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    virtual ~LoopbackSocket() = default;
    // Makes the system's socket; the socket closes it when it goes.
    virtual std::expected<void, TcpFailure> open() = 0;
    virtual std::expected<void, TcpFailure> bind(SocketEnd local) = 0;
    virtual std::expected<void, TcpFailure> connect(SocketEnd remote) = 0;
    // The connected socket's own end and its peer's, or none when the system cannot tell.
    virtual std::optional<SocketEnd> own_end() = 0;
    virtual std::optional<SocketEnd> peer_end() = 0;
    virtual std::expected<void, TcpFailure> set_receive_timeout(std::chrono::seconds timeout) = 0;
    // Sends a part of `bytes`, at least one byte, and answers how many.
    virtual std::expected<size_t, TcpFailure> send(std::string_view bytes) = 0;
    // Receives into `buffer` and answers how many bytes came: 0 once the peer has closed.
    virtual std::expected<size_t, TcpFailure> receive(std::span<char> buffer) = 0;
    // The system's failure for a connection that nothing accepted.
    virtual TcpFailure refused() const = 0;
};

// tcp_exchange_loopback over the socket: see platform/tcp.hpp.
std::expected<std::string, TcpFailure> exchange_over_loopback(LoopbackSocket& socket, uint16_t port,
                                                              std::string_view request,
                                                              std::chrono::seconds receive_timeout,
                                                              size_t largest_answer,
                                                              uint16_t local_port);

} // namespace zilk::platform
