#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <optional>
#include <utility>

#include "runtime/asio.hpp"

namespace runtime {

// Awaits `op` or `deadline`, whichever comes first; the other is cancelled, and both have ended when
// this returns. `op`'s result, or nullopt when the deadline came first (for an `op` without a result:
// whether it ended in time). `op` must report its failures as values (as_values): one that throws
// does not end the wait. Arms a timer and runs `op` in a group of its own, so it is for the slow paths.
template <class T>
asio::awaitable<std::optional<T>> until_deadline(asio::awaitable<T> op,
                                                 std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto first = co_await (std::move(op) || timer.async_wait(as_values));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(first));
}

inline asio::awaitable<bool> until_deadline(asio::awaitable<void> op,
                                            std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto first = co_await (std::move(op) || timer.async_wait(as_values));
  co_return first.index() == 0;
}

}  // namespace runtime
