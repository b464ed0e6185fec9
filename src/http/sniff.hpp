#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>

#include "http/head_clock.hpp"
#include "http/service.hpp"

namespace http {

// Serves one accepted connection: reads until its first bytes tell the protocol, then hands the socket
// and those bytes to the HTTP/2 session when they are the HTTP/2 connection preface, to the HTTP/1
// session as soon as one byte differs from it. Runs on the socket's executor, an event loop run by one
// thread. `head_time_limit`: k_head_time_limit but in tests.
boost::asio::awaitable<void> serve_connection(
    boost::asio::ip::tcp::socket socket, const Service& service,
    std::chrono::steady_clock::duration head_time_limit = k_head_time_limit);

}  // namespace http
