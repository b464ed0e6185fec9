#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/service.hpp"

namespace http {

// One accepted connection: HTTP/2 when it opens with the HTTP/2 connection preface, HTTP/1.x otherwise.
// Runs on the socket's executor, an event loop run by one thread.
boost::asio::awaitable<void> run_connection(boost::asio::ip::tcp::socket socket, const Service& service);

}  // namespace http
