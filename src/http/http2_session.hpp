#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/head_clock.hpp"
#include "http/service.hpp"

namespace http::http2 {

// Serves cleartext HTTP/2 on `socket` until the connection ends; `buffer` holds the bytes already read,
// the connection preface first. Every stream runs as a task of its own on the socket's executor. The
// client's first SETTINGS must come within `clock`'s limit of the connection's first byte.
boost::asio::awaitable<void> run_session(boost::asio::ip::tcp::socket socket,
                                         boost::beast::flat_buffer buffer, const Service& service,
                                         HeadClock clock = {});

}  // namespace http::http2
