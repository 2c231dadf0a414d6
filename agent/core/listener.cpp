#include <utility> // before Asio: Boost 1.74's coroutine support needs it under GCC 12

#include "agent/core/listener.hpp"

#include <boost/asio/ip/v6_only.hpp>

namespace zilk::core {

boost::system::error_code bind_listener(boost::asio::ip::tcp::acceptor& acceptor,
                                        const boost::asio::ip::tcp::endpoint& endpoint) {
    using boost::asio::ip::tcp;
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec && endpoint.address().is_v6()) {
        acceptor.set_option(boost::asio::ip::v6_only(true), ec);
    }
#ifndef _WIN32
    // Lets a restarted agent bind again while old connections linger. On Windows the same
    // option would let another program bind the port over ours, so it stays off there.
    if (!ec) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
#endif
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    }
    return ec;
}

} // namespace zilk::core
