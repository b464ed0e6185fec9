#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

// Boost.Asio, by the short name the whole tree uses.
namespace asio = boost::asio;

namespace runtime {

// The completion token for awaits whose outcome is a value, error included, so that a failed wait is
// handled where it happens rather than thrown: `auto [ec, n] = co_await socket.async_read_some(buffer,
// runtime::as_values);`.
inline constexpr asio::as_tuple_t<asio::use_awaitable_t<>> as_values{};

}  // namespace runtime
