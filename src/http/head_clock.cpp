/*
 * Hands one socket read to until_deadline; as_values makes a read error part of the returned tuple
 * instead of an exception.
 */
#include "http/head_clock.hpp"

#include "runtime/deadline.hpp"

namespace http {

asio::awaitable<std::optional<std::tuple<boost::system::error_code, std::size_t>>> read_some_until(
    asio::ip::tcp::socket& socket, asio::mutable_buffer into,
    std::chrono::steady_clock::time_point deadline) {
  return runtime::until_deadline(socket.async_read_some(into, runtime::as_values), deadline);
}

}  // namespace http
