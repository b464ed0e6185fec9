#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "http/service.hpp"

namespace test {

// The real listener and sessions serving `service` on an ephemeral loopback port: an accept thread and
// two worker threads with an event loop each, as in the service, all stopped and joined on destruction.
class WireServer {
 public:
  explicit WireServer(http::Service service);
  ~WireServer();
  WireServer(const WireServer&) = delete;
  WireServer& operator=(const WireServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  http::Service service_;
  boost::asio::io_context workers_[2];
  boost::asio::io_context accept_context_;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  std::uint16_t port_ = 0;
  std::vector<std::thread> threads_;
};

// A stub of the router: "/delay" answers after 300 ms, "/big" with a 1 MiB body, "/cors" with every
// field the sessions can render, "/throw" fails; anything else echoes "METHOD TARGET ORIGIN".
http::Service stub_service();

}  // namespace test
