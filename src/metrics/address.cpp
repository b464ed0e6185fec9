/*
 * Splits the text into host and port, checks both, and gives either an endpoint to bind or one
 * fixed message, whichever part was wrong.
 */
#include "metrics/address.hpp"

#include <charconv>

namespace metrics {

namespace asio = boost::asio;

Address parse_address(std::string_view text) {
  Address bad{std::nullopt,
              "VITAE_METRICS_ADDR must be host:port, the host an IPv4 address or an IPv6 one in "
              "brackets, the port from 1 to 65535"};
  std::string_view host, port;
  bool v6 = false;
  if (text.starts_with('[')) {
    // In "[::1]:9464" the match is at 4: the host is the three characters from 1, the port starts
    // at 6.
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return bad;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    v6 = true;
  } else {
    // The last colon, so an unbracketed "::1:9464" gives the host "::1", which make_address_v4
    // refuses.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return bad;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // Comparing `end` refuses trailing characters, as in "80x".
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535)
    return bad;
  boost::system::error_code parse_error;
  const std::string host_text(host);
  asio::ip::address address;
  if (v6)
    address = asio::ip::make_address_v6(host_text, parse_error);
  else
    address = asio::ip::make_address_v4(host_text, parse_error);
  if (parse_error) return bad;
  return {asio::ip::tcp::endpoint(address, static_cast<unsigned short>(number)), {}};
}

}  // namespace metrics
