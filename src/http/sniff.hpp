#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>

#include "http/head_clock.hpp"
#include "http/service.hpp"

namespace http {

// Serves one accepted connection, from its socket's executor (an event loop run by one thread), and
// returns at once: waits until its first bytes tell the protocol, then hands it to the HTTP/2 session
// when they are the HTTP/2 connection preface, to the HTTP/1 session as soon as one byte differs from
// it. `head_time_limit`: k_head_time_limit but in tests.
void serve_connection(boost::asio::ip::tcp::socket socket, const Service& service,
                      std::chrono::steady_clock::duration head_time_limit = k_head_time_limit);

}  // namespace http
