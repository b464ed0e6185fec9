#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "admission/connections.hpp"
#include "http/head_clock.hpp"
#include "http/service.hpp"

// The two protocols' sessions, between which the sniffer (sniff.hpp) chooses. Each serves `socket` until
// the connection ends, on the socket's executor; `buffer` holds the bytes already read from it, whose
// first arrived at `clock.began`. `connection`, if any, is told when the connection is at rest, is
// given what closes it, and counts the memory it holds; it must outlive the call.
namespace http {

namespace http1 {

// HTTP/1.0 and HTTP/1.1, one request after another. A request (head and body) not complete within
// `clock.limit` of its first byte ends the connection.
boost::asio::awaitable<void> run_session(boost::asio::ip::tcp::socket socket,
                                         boost::beast::flat_buffer buffer, const Service& service,
                                         HeadClock clock = {},
                                         admission::Connections::Connection* connection = nullptr);

}  // namespace http1

namespace http2 {

// Cleartext HTTP/2, `buffer` beginning with the connection preface. Every stream runs as a task of its
// own. The client's first SETTINGS must come within `clock.limit` of the connection's first byte.
boost::asio::awaitable<void> run_session(boost::asio::ip::tcp::socket socket,
                                         boost::beast::flat_buffer buffer, const Service& service,
                                         HeadClock clock = {},
                                         admission::Connections::Connection* connection = nullptr);

}  // namespace http2

}  // namespace http
