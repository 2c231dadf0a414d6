#include "platform/loopback.hpp"

#include <algorithm>
#include <array>

namespace zilk::platform {

namespace {

std::expected<void, TcpFailure> send_all(LoopbackSocket& socket, std::string_view bytes) {
    while (!bytes.empty()) {
        auto sent = socket.send(bytes);
        if (!sent) {
            return std::unexpected(std::move(sent.error()));
        }
        bytes.remove_prefix(std::min(*sent, bytes.size()));
    }
    return {};
}

std::expected<std::string, TcpFailure> receive_all(LoopbackSocket& socket, size_t largest_answer) {
    std::string answer;
    std::array<char, 8192> buffer;
    for (;;) {
        auto got = socket.receive(buffer);
        if (!got) {
            return std::unexpected(std::move(got.error()));
        }
        if (*got == 0) {
            return answer;
        }
        if (*got > largest_answer - answer.size()) {
            return std::unexpected(TcpFailure{
                false, "the answer is larger than " + std::to_string(largest_answer) + " bytes"});
        }
        answer.append(buffer.data(), *got);
    }
}

// With nothing listening, the system may pick the destination port as the source port and
// connect the socket to itself.
bool met_itself(LoopbackSocket& socket) {
    auto own = socket.own_end();
    auto peer = socket.peer_end();
    return own && peer && *own == *peer;
}

} // namespace

std::expected<std::string, TcpFailure> exchange_over_loopback(LoopbackSocket& socket, uint16_t port,
                                                              std::string_view request,
                                                              std::chrono::seconds receive_timeout,
                                                              size_t largest_answer,
                                                              uint16_t local_port) {
    if (auto opened = socket.open(); !opened) {
        return std::unexpected(std::move(opened.error()));
    }
    if (local_port != 0) {
        if (auto bound = socket.bind({loopback_address, local_port}); !bound) {
            return std::unexpected(std::move(bound.error()));
        }
    }
    if (auto connected = socket.connect({loopback_address, port}); !connected) {
        return std::unexpected(std::move(connected.error()));
    }
    if (met_itself(socket)) {
        return std::unexpected(socket.refused());
    }
    if (auto set = socket.set_receive_timeout(receive_timeout); !set) {
        return std::unexpected(std::move(set.error()));
    }
    if (auto sent = send_all(socket, request); !sent) {
        return std::unexpected(std::move(sent.error()));
    }
    return receive_all(socket, largest_answer);
}

} // namespace zilk::platform
