#pragma once
// Opening a listening socket the same way for each of the agent's servers.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace zilk::core {

// Opens, binds and listens on `endpoint`: an IPv6 endpoint takes IPv6 only, and outside Windows
// the address may be bound again while old connections linger.
boost::system::error_code bind_listener(boost::asio::ip::tcp::acceptor& acceptor,
                                        const boost::asio::ip::tcp::endpoint& endpoint);

} // namespace zilk::core
