#pragma once
// The test-control channel: JSON lines over TCP on 127.0.0.1, through which an outside test
// acts as the pages and the user of the stand-in shell. See the README for the messages.
#include <memory>

namespace boost::asio {
class io_context;
} // namespace boost::asio

namespace zilk::shell::headless {

class TestChannel {
public:
    virtual ~TestChannel() = default;
    virtual int port() const = 0;
};

// Listens on 127.0.0.1 at `port` (0 picks a free one), served by `io`, the main loop's
// context; null when it cannot listen.
std::unique_ptr<TestChannel> start_test_channel(boost::asio::io_context& io, int port);

// Opens the channel when ZILK_TEST_CONTROL names a port; with 0 it picks a free one and prints
// "test-control: port {n}" on standard error.
std::unique_ptr<TestChannel> start_test_channel_from_environment(boost::asio::io_context& io);

} // namespace zilk::shell::headless
