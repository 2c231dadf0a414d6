// The relay's time and peak memory for hostile input: one 100 MB input line (then a ping), and
// an endpoint that answers 1 GiB. Each is measured against a baseline in the same run that
// moves the same bytes without relaying them. Neither the input nor the answer is ever held
// whole by the bench itself: both are made piece by piece.
//
// Goal: the relay's peak memory stays bounded by its caps, whatever the size of the line or
// the answer: less than twice the largest line (plus 8 MiB) above the baseline for the line,
// less than three times the largest answer (plus 8 MiB) for the answer.
//
//   mcp_relay_bench [--line-mb N] [--answer-mb N]
#include "agent/launcher/mcp_relay.hpp"
#include "platform/tcp.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace zilk;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t chunk_size = 65536;
constexpr size_t mib = 1024 * 1024;

// The peak resident memory of the process so far.
size_t peak_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

double seconds_of(auto&& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The input: one request line padded to `line_bytes`, then a ping, in 64 KiB pieces.
class Input {
public:
    explicit Input(size_t line_bytes) : left_(line_bytes) {}

    std::string next() {
        if (!started_) {
            started_ = true;
            std::string head = R"({"jsonrpc":"2.0","id":1,"method":"ping","pad":")";
            left_ -= head.size() + 3;
            return head;
        }
        if (left_ > 0) {
            size_t n = std::min(left_, chunk_size);
            left_ -= n;
            return std::string(n, 'x');
        }
        if (!ended_) {
            ended_ = true;
            return "\"}\n"
                   R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                   "\n";
        }
        return "";
    }

private:
    size_t left_;
    bool started_ = false;
    bool ended_ = false;
};

// Serves one connection with `answer_bytes` of an HTTP answer, made piece by piece.
class BigAnswerServer {
public:
    explicit BigAnswerServer(size_t answer_bytes) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
            std::perror("cannot listen");
            std::exit(1);
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, answer_bytes] {
            int s = ::accept(listener_, nullptr, nullptr);
            std::string piece = "HTTP/1.1 200 OK\r\n\r\n";
            piece.resize(chunk_size, ' ');
            for (size_t sent = 0; sent < answer_bytes; sent += piece.size()) {
                if (::send(s, piece.data(), piece.size(), MSG_NOSIGNAL) <= 0) {
                    break; // the client stopped reading
                }
            }
            ::close(s);
        });
    }
    ~BigAnswerServer() {
        thread_.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// Reads a whole answer without keeping it: the baseline for the big answer.
size_t read_and_drop(uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("cannot connect");
        std::exit(1);
    }
    (void)::send(s, "ping", 4, MSG_NOSIGNAL);
    size_t total = 0;
    char buffer[chunk_size];
    for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) {
        total += static_cast<size_t>(n);
    }
    ::close(s);
    return total;
}

void report(const char* what, double seconds, size_t peak_growth) {
    std::printf("%-44s %8.3f s  peak +%7.1f MiB\n", what, seconds,
                static_cast<double>(peak_growth) / mib);
}

} // namespace

int main(int argc, char** argv) {
    size_t line_mb = 100;
    size_t answer_mb = 1024;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--line-mb") == 0) {
            line_mb = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--answer-mb") == 0) {
            answer_mb = std::strtoull(argv[i + 1], nullptr, 10);
        }
    }
    bool met = true;

    // The line. Baseline: the same pieces read and dropped.
    size_t before = peak_bytes();
    size_t read_bytes = 0;
    double base_seconds = seconds_of([&] {
        Input input(line_mb * 1000 * 1000);
        for (std::string piece; !(piece = input.next()).empty();) {
            read_bytes += piece.size();
        }
    });
    size_t base_growth = peak_bytes() - before;
    report("baseline: read the input and drop it", base_seconds, base_growth);

    before = peak_bytes();
    std::string output;
    size_t exchanges = 0;
    double relay_seconds = seconds_of([&] {
        Input input(line_mb * 1000 * 1000);
        launcher::McpStreams streams{[&]() -> Result<std::string> { return input.next(); },
                                     [&](std::string_view bytes) {
                                         output += bytes;
                                         return true;
                                     }};
        launcher::McpExchange exchange = [&](std::string_view) {
            ++exchanges;
            return std::expected<std::string, platform::TcpFailure>(
                "HTTP/1.1 200 OK\r\n\r\n{\"id\":2}");
        };
        (void)launcher::relay_mcp_lines(streams, exchange);
    });
    size_t line_growth = peak_bytes() - before;
    char label[80];
    std::snprintf(label, sizeof label, "relay: one %zu MB line, then a ping", line_mb);
    report(label, relay_seconds, line_growth);
    if (output != "{\"id\":2}\n" || exchanges != 1) {
        std::printf("wrong: %zu exchanges, output \"%s\"\n", exchanges, output.c_str());
        met = false;
    }
    size_t line_bound = 2 * launcher::largest_mcp_line + 8 * mib;
    bool line_met = line_growth <= base_growth + line_bound;
    std::printf("goal: the line adds under %.0f MiB to the peak: %s\n",
                static_cast<double>(line_bound) / mib, line_met ? "met" : "NOT met");
    met = met && line_met;

    // The answer. Baseline: the same answer read and dropped.
    size_t answer_bytes = answer_mb * mib;
    before = peak_bytes();
    size_t dropped = 0;
    base_seconds = seconds_of([&] {
        BigAnswerServer server(answer_bytes);
        dropped = read_and_drop(server.port());
    });
    base_growth = peak_bytes() - before;
    report("baseline: read the answer and drop it", base_seconds, base_growth);

    before = peak_bytes();
    std::expected<std::string, platform::TcpFailure> answer;
    relay_seconds = seconds_of([&] {
        BigAnswerServer server(answer_bytes);
        answer = platform::tcp_exchange_loopback(server.port(), "ping", std::chrono::seconds(900),
                                                 launcher::largest_mcp_answer);
    });
    size_t answer_growth = peak_bytes() - before;
    std::snprintf(label, sizeof label, "relay: an answer of %zu MiB", answer_mb);
    report(label, relay_seconds, answer_growth);
    if (answer_bytes > launcher::largest_mcp_answer && answer) {
        std::printf("wrong: an answer of %zu bytes was taken\n", answer->size());
        met = false;
    }
    size_t answer_bound = 3 * launcher::largest_mcp_answer + 8 * mib;
    bool answer_met = answer_growth <= base_growth + answer_bound;
    std::printf("goal: the answer adds under %.0f MiB to the peak: %s\n",
                static_cast<double>(answer_bound) / mib, answer_met ? "met" : "NOT met");
    met = met && answer_met;
    std::printf("(%zu input bytes and %zu answer bytes in the baselines)\n", read_bytes, dropped);
    return met ? 0 : 1;
}
