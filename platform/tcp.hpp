#pragma once
// One request and its answer over a loopback TCP connection, for callers that need no
// asynchronous runtime; and a send that never waits, on a socket that a runtime owns.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace zilk::platform {

struct TcpFailure {
    bool refused = false; // nothing listens on the port
    std::string text;     // the system's description, "{message} (os error {n})"
};

// Connects to 127.0.0.1 on `port`, sends `request` whole and answers every byte received
// until the peer closes the connection. Each wait for incoming data may last
// `receive_timeout`; running out of it is a failure, and so is a reset connection or an answer
// of more than `largest_answer` bytes (what arrived before is dropped).
// A connection whose two ends are the same address counts as refused: with nothing listening,
// the system may pick `port` itself as the source port and connect the socket to itself.
// `local_port` 0 lets the system pick the source port; tests name one to make that happen.
std::expected<std::string, TcpFailure>
tcp_exchange_loopback(uint16_t port, std::string_view request, std::chrono::seconds receive_timeout,
                      size_t largest_answer, uint16_t local_port = 0);

// A connected socket's system handle: a descriptor here, a SOCKET on Windows.
using SocketHandle = std::uintptr_t;

// Sends what the system takes at once of `parts`, in order, and answers how many bytes that
// was: fewer than all (perhaps none) when the socket's send buffer is full. Never waits, and
// may run beside a read that another thread has running on the same socket. On Windows the
// socket must be in non-blocking mode. A failure is the system's error (`errno`, or Winsock's
// on Windows) in the system category; the connection is then broken.
std::expected<std::size_t, std::error_code>
send_without_waiting(SocketHandle socket, std::span<const std::string_view> parts);

} // namespace zilk::platform
