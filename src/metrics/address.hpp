#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace metrics {

// Where the metrics listener binds: "host:port", the host an IPv4 address or an IPv6 one in brackets
// ("[::1]:9464"), the port from 1 to 65535. Names are not resolved: the address must not depend on DNS
// at start-up.
struct Address {
  std::optional<boost::asio::ip::tcp::endpoint> endpoint;
  std::string problem;  // when there is no endpoint: what is wrong, for the "Error: " line
};
Address parse_address(std::string_view text);

}  // namespace metrics
