#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <tuple>

namespace http {

// How long a request may take from its first byte to its last, head and body: a peer that trickles one
// holds its descriptor no longer. A connection that sends nothing is not timed.
inline constexpr std::chrono::steady_clock::duration k_head_time_limit = std::chrono::seconds(30);

// The request under way on a connection and its time limit.
struct HeadClock {
  std::optional<std::chrono::steady_clock::time_point> began;  // its first byte, once one arrived
  std::chrono::steady_clock::duration limit = k_head_time_limit;

  std::chrono::steady_clock::time_point deadline() const { return *began + limit; }
};

// One read into `into` that gives up at `deadline`: nullopt then, the read cancelled; otherwise what
// async_read_some completed with. For the slow path only, since it arms a timer.
boost::asio::awaitable<std::optional<std::tuple<boost::system::error_code, std::size_t>>> read_some_until(
    boost::asio::ip::tcp::socket& socket, boost::asio::mutable_buffer into,
    std::chrono::steady_clock::time_point deadline);

}  // namespace http
