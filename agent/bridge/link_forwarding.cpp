#include <utility> // before Asio: Boost 1.74's coroutine support needs it under GCC 12

#include "agent/bridge/link_forwarding.hpp"

#include "agent/bridge/bridge_port.hpp"
#include "base/json.hpp"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <random>

namespace zilk::bridge {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
} // namespace

std::string link_message(const std::string& link) {
    return to_compact_json(Json{{"type", "link"}, {"url", link}});
}

bool forward_link(const std::string& link) {
    try {
        asio::io_context context(1);
        websocket::stream<tcp::socket> ws(context);
        // No header of our own: the bridge must see a plain client, without an Origin.
        ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.erase(beast::http::field::user_agent);
        }));

        const uint16_t port = bridge::bridge_port();
        const std::string host = "127.0.0.1:" + std::to_string(port);
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
        bool opened = false;
        ws.next_layer().async_connect(endpoint, [&](boost::system::error_code ec) {
            if (ec) {
                return;
            }
            ws.async_handshake(host, "/zilk",
                               [&](boost::system::error_code ec2) { opened = !ec2; });
        });
        // The time limit covers the connection and the opening handshake, nothing after.
        context.run_for(std::chrono::seconds(5));
        if (!opened) {
            return false;
        }

        boost::system::error_code ec;
        ws.text(true);
        std::string message = link_message(link);
        ws.write(asio::buffer(message), ec);
        bool sent = !ec;

        // A close frame with no payload, masked as a client must; written on the socket itself
        // so that nothing waits for the agent's own close frame.
        std::random_device random;
        std::array<unsigned char, 6> close_frame{0x88, 0x80};
        for (std::size_t i = 2; i < close_frame.size(); ++i) {
            close_frame[i] = static_cast<unsigned char>(random());
        }
        boost::system::error_code ignored;
        asio::write(ws.next_layer(), asio::buffer(close_frame), ignored);
        ws.next_layer().close(ignored);
        return sent;
    } catch (const std::exception&) {
        return false; // the runtime or a socket could not be made
    }
}

} // namespace zilk::bridge
