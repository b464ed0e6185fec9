#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <vector>

#include "http/service.hpp"

namespace http {

// An IPv4 TCP acceptor on 0.0.0.0:port (0: an ephemeral port), non-blocking, close-on-exec, address
// reuse set before binding, backlog 4,096. `share_port`: SO_REUSEPORT too, so that other processes doing
// the same listen on the port beside it, the kernel spreading new connections among them. Throws
// boost::system::system_error.
boost::asio::ip::tcp::acceptor listen(boost::asio::io_context& context, std::uint16_t port,
                                      bool share_port = false);
// The same on `endpoint`, IPv4 or IPv6.
boost::asio::ip::tcp::acceptor listen(boost::asio::io_context& context,
                                      const boost::asio::ip::tcp::endpoint& endpoint,
                                      bool share_port = false);

// An acceptor on `fd`, a socket already bound and listening (handed over by the service manager), made
// non-blocking; its address, backlog and options stay as they were set. Throws boost::system::system_error.
boost::asio::ip::tcp::acceptor adopt(boost::asio::io_context& context, int fd, boost::asio::ip::tcp protocol);

// Accepts until the acceptor is closed (or the loop cancelled), each connection on the next of `workers`
// in turn; each of them must be run by one thread, as a connection's tasks share no strand. A loop takes
// up a few of those handed to it at a time, between its other work. An accept error is not reported:
// one that concerns a single connection is passed over, any other (out of descriptors) waits 50 ms.
// `service` must outlive every connection.
boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor& acceptor,
                                         std::vector<boost::asio::any_io_executor> workers,
                                         const Service& service);

// Connections accepted and handed to their loops, not yet taken up there (not yet among the process's
// connections): a stopping service waits for them as for the others.
std::size_t connections_in_intake();

// Runs accept_loop on the calling thread, through the acceptor's io_context: forever, unless the acceptor
// is closed.
void serve(boost::asio::ip::tcp::acceptor& acceptor, std::vector<boost::asio::any_io_executor> workers,
           const Service& service);

}  // namespace http
