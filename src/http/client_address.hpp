#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>

namespace http {

// A peer's address as a number (0 when it cannot be had): what requests wait their turn by. An IPv6
// peer (on a socket handed over for IPv6) counts by its /64, what one host or home usually holds, folded
// into 32 bits; an IPv4 address mapped into IPv6 counts as itself.
inline std::uint32_t client_address(const boost::asio::ip::address& peer) {
  if (peer.is_v4()) return peer.to_v4().to_uint();
  const auto v6 = peer.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_uint();
  const auto bytes = v6.to_bytes();
  std::uint32_t folded = 0;
  for (int i = 0; i < 8; ++i) folded = (folded << 8 | (folded >> 24)) ^ bytes[i];
  return folded == 0 ? 1 : folded;
}

inline std::uint32_t client_address(const boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  return ec ? 0 : client_address(peer.address());
}

}  // namespace http
