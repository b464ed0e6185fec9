#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/head_clock.hpp"
#include "http/service.hpp"

namespace http::http1 {

// Serves HTTP/1.0 and HTTP/1.1 requests on `socket` until the connection ends. `buffer` holds bytes
// already read from it, whose first arrived at `clock.began`; a head not complete within `clock.limit` of
// its first byte ends the connection. Runs on the socket's executor.
boost::asio::awaitable<void> run_session(boost::asio::ip::tcp::socket socket,
                                         boost::beast::flat_buffer buffer, const Service& service,
                                         HeadClock clock);

}  // namespace http::http1
