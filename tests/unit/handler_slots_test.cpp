#include "http/handler_slots.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;

// One slot, held; then requests from two hosts queue: a flood from host 1 and one request from host 2.
TEST(HandlerSlots, WaitersAreServedByAddressInTurnAndCancelledOnesLeave) {
  asio::io_context io;
  http::HandlerSlots slots(1);
  auto held = slots.try_acquire();
  ASSERT_TRUE(held);
  EXPECT_FALSE(slots.try_acquire());

  std::string order;
  auto request = [&](std::uint32_t client, char name) -> asio::awaitable<void> {
    auto slot = co_await slots.acquire(client);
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

}  // namespace
