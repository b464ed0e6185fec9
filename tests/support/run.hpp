#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <stdexcept>

namespace test {

// Runs `io` until the awaitable is done (other work, such as a pool's upkeep, may stay pending) and
// returns its value or rethrows its exception. Gives up after `limit`.
template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> task,
      std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  const auto until = std::chrono::steady_clock::now() + limit;
  io.restart();
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > until)
      throw std::runtime_error("test task did not finish in time");
    io.run_one_for(std::chrono::milliseconds(50));
    io.restart();
  }
  return future.get();
}

}  // namespace test
