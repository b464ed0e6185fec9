#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>

namespace http {

// The peer's IPv4 address as a number (0 when it cannot be had): what requests wait their turn by.
inline std::uint32_t client_address(const boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec || !peer.address().is_v4()) return 0;
  return peer.address().to_v4().to_uint();
}

}  // namespace http
