#include "http/head_clock.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace http {

namespace asio = boost::asio;

asio::awaitable<std::optional<std::size_t>> read_some_until(asio::ip::tcp::socket& socket,
                                                            asio::mutable_buffer into,
                                                            std::chrono::steady_clock::time_point deadline,
                                                            boost::system::error_code& ec) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(socket.get_executor(), deadline);
  // The read's error is a value, so that a failed read ends the wait as well as a successful one.
  auto got = co_await (socket.async_read_some(into, asio::redirect_error(asio::use_awaitable, ec)) ||
                       timer.async_wait(asio::use_awaitable));
  if (got.index() == 1) co_return std::nullopt;
  co_return std::get<0>(got);
}

}  // namespace http
