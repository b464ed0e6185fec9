#include "http/handler_slots.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "http/overloaded.hpp"

namespace {

namespace asio = boost::asio;

// One slot, held; then requests from two hosts queue: a flood from host 1 and one request from host 2.
TEST(HandlerSlots, WaitersAreServedByAddressInTurnAndCancelledOnesLeave) {
  asio::io_context io;
  http::HandlerSlots slots(1);
  auto held = slots.try_acquire(1);
  ASSERT_TRUE(held);
  EXPECT_FALSE(slots.try_acquire(1));

  std::string order;
  auto request = [&](std::uint32_t client, char name) -> asio::awaitable<void> {
    auto slot =
        co_await slots.acquire(client, 1, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    order += name;
  };
  asio::cancellation_signal cancel_b;
  bool b_cancelled = false;
  asio::co_spawn(io, request(1, 'a'), asio::detached);
  asio::co_spawn(io, request(1, 'b'),
                 asio::bind_cancellation_slot(cancel_b.slot(),
                                              [&](std::exception_ptr e) { b_cancelled = e != nullptr; }));
  asio::co_spawn(io, request(1, 'c'), asio::detached);
  asio::co_spawn(io, request(1, 'd'), asio::detached);
  asio::co_spawn(io, request(2, 'x'), asio::detached);
  io.poll();
  EXPECT_EQ(slots.waiting(), 5u);
  EXPECT_EQ(order, "");

  cancel_b.emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_TRUE(b_cancelled);
  EXPECT_EQ(slots.waiting(), 4u);

  // Host 2's one request goes second, not after all of host 1's.
  held.reset();
  io.restart();
  io.poll();
  EXPECT_EQ(order, "axcd");
  EXPECT_EQ(slots.running(), 0u);
  EXPECT_EQ(slots.waiting(), 0u);
}

// Four units, three held: a large request waits for its four rather than let a small one by for good,
// and a request not let in by its deadline is told so.
TEST(HandlerSlots, LargeRequestsWaitForTheirUnitsAndWaitsHaveADeadline) {
  asio::io_context io;
  http::HandlerSlots slots(4);
  auto held = slots.try_acquire(3);
  ASSERT_TRUE(held);
  std::string order;
  std::exception_ptr late_error;
  auto request = [&](std::uint32_t client, std::size_t units, char name,
                     std::chrono::milliseconds patience) -> asio::awaitable<void> {
    auto slot = co_await slots.acquire(client, units, std::chrono::steady_clock::now() + patience);
    order += name;
    asio::steady_timer hold(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await hold.async_wait(asio::use_awaitable);
  };
  asio::co_spawn(io, request(1, 4, 'L', std::chrono::seconds(10)), asio::detached);
  asio::co_spawn(io, request(2, 1, 's', std::chrono::seconds(10)), asio::detached);
  asio::co_spawn(io, request(3, 1, 'x', std::chrono::milliseconds(30)),
                 [&](std::exception_ptr e) { late_error = e; });
  io.run_for(std::chrono::milliseconds(100));
  EXPECT_EQ(order, "");  // one unit is free, but the large request is first in turn
  ASSERT_TRUE(late_error);
  EXPECT_THROW(std::rethrow_exception(late_error), http::Overloaded);

  held.reset();
  io.restart();
  io.run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(order, "Ls");
  EXPECT_EQ(slots.running(), 0u);
}

}  // namespace
