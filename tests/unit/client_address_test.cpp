#include "http/client_address.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

namespace {

namespace asio = boost::asio;
using asio::ip::make_address;

// The line a request waits in: IPv4 as itself, IPv4 mapped into IPv6 as the same IPv4 address, IPv6 by its
// /64, never the 0 of an address that could not be had.
TEST(ClientAddress, IPv6PeersCountByTheirSlash64AndMappedIPv4AsItself) {
  using http::client_address;
  EXPECT_EQ(client_address(make_address("192.0.2.7")), 0xc0000207u);
  EXPECT_EQ(client_address(make_address("::ffff:192.0.2.7")), 0xc0000207u);
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"2001:db8:1:2::1", "2001:db9:1:2::1", false},
      {"::1", "2001:db8::1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(client_address(make_address(c.a)) == client_address(make_address(c.b)), c.same);
  }
  EXPECT_NE(client_address(make_address("::1")), 0u);
  EXPECT_NE(client_address(make_address("::")), 0u);
}

// Through a dual-stack socket, as one handed over for [::]:8000 would be: an IPv4 client is still itself.
TEST(ClientAddress, AnIPv4ClientOfADualStackSocketIsItsIPv4Address) {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context);
  acceptor.open(asio::ip::tcp::v6());
  acceptor.set_option(asio::ip::v6_only(false));
  acceptor.bind({asio::ip::address_v6::any(), 0});
  acceptor.listen();
  asio::ip::tcp::socket client(context);
  client.connect({asio::ip::address_v4::loopback(), acceptor.local_endpoint().port()});
  const auto accepted = acceptor.accept();
  EXPECT_EQ(http::client_address(accepted), 0x7f000001u);
}

}  // namespace
