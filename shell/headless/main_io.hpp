#pragma once
// The Asio context that the stand-in main loop runs: what is served on it runs on the main
// thread, in order with the loop's other work.
#include "shell/event_loop.hpp"

namespace boost::asio {
class io_context;
} // namespace boost::asio

namespace zilk::shell::headless {

boost::asio::io_context& main_io(EventLoop& loop);

} // namespace zilk::shell::headless
