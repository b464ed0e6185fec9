#include "admission/handler_slots.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "admission/overloaded.hpp"

namespace {

namespace asio = boost::asio;

// One slot, held; then requests from two hosts queue: a flood from host 1 and one request from host 2.
TEST(HandlerSlots, WaitersAreServedByAddressInTurnAndCancelledOnesLeave) {
  asio::io_context io;
  admission::HandlerSlots slots(1);
  auto held = slots.try_acquire(1);
  ASSERT_TRUE(held);
  EXPECT_FALSE(slots.try_acquire(1));

  std::string order;
  auto request = [&](std::uint32_t client, char name) -> asio::awaitable<void> {
    auto slot =
        co_await slots.acquire(client, 0, 1, std::chrono::steady_clock::now() + std::chrono::seconds(10));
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

// One slot; requests that take it, note their name and give it back.
struct OneSlot {
  asio::io_context io;
  admission::HandlerSlots slots{1};
  std::string order;

  asio::awaitable<void> run(std::uint32_t client, std::uint64_t connection, char name) {
    auto slot = co_await slots.acquire(client, connection, 1,
                                       std::chrono::steady_clock::now() + std::chrono::seconds(10));
    order += name;
  }
  void request(std::uint32_t client, std::uint64_t connection, char name) {
    asio::co_spawn(io, run(client, connection, name), asio::detached);
  }
  // Queues `requests` behind a held slot, then lets them through; the order they went in.
  std::string serve(const std::function<void()>& requests) {
    auto held = slots.try_acquire(1);
    order.clear();
    requests();
    io.restart();
    io.poll();
    held.reset();
    io.restart();
    io.poll();
    return order;
  }
};

// What an address has cost of late comes before how many addresses there are: after a round of heavy
// work from twenty addresses, a newcomer's request goes first though it came last; so does a new
// connection's from the heaviest address itself, behind which a proxy's clients would all be.
TEST(HandlerSlots, TheClientThatHasCostLeastGoesFirst) {
  OneSlot s;
  const char* heavy = "abcdefghijklmnopqrst";
  s.serve([&] {
    for (std::uint32_t a = 0; a < 20; ++a)
      for (int i = 0; i < 4; ++i) s.request(a, a, heavy[a]);
  });
  EXPECT_EQ(s.serve([&] {
               for (std::uint32_t a = 0; a < 20; ++a) s.request(a, a, heavy[a]);
               s.request(99, 99, 'N');
             }).front(),
            'N');
  EXPECT_EQ(s.serve([&] {
    for (int i = 0; i < 3; ++i) s.request(0, 0, 'h');
    s.request(0, 1000, 'n');
  }),
            "nhhh");
}

// One address, many connections (behind a proxy every client is one address), waiters leaving from the
// front and the middle of their connection's line: the light connections still go first, in arrival
// order, and the heavy one's remaining waiters keep theirs.
TEST(HandlerSlots, ConnectionsOfOneAddressKeepTheirOrderAsWaitersLeave) {
  OneSlot s;
  s.serve([&] {
    for (int i = 0; i < 4; ++i) s.request(7, 1, 'h');
  });
  std::map<char, asio::cancellation_signal> cancel;
  auto request = [&](std::uint64_t connection, char name) {
    asio::co_spawn(s.io, s.run(7, connection, name),
                   asio::bind_cancellation_slot(cancel[name].slot(), [](std::exception_ptr) {}));
  };
  EXPECT_EQ(s.serve([&] {
    for (char name : {'a', 'b', 'c'}) request(1, name);
    for (char name : {'x', 'y'}) request(2, name);
    request(3, 'z');
    s.io.poll();
    cancel['x'].emit(asio::cancellation_type::terminal);
    cancel['b'].emit(asio::cancellation_type::terminal);
  }),
            "yzac");
  EXPECT_EQ(s.slots.waiting(), 0u);
}

// Four units, three held: a large request waits for its four rather than let a small one by for good,
// and a request not let in by its deadline is told so.
TEST(HandlerSlots, LargeRequestsWaitForTheirUnitsAndWaitsHaveADeadline) {
  asio::io_context io;
  admission::HandlerSlots slots(4);
  auto held = slots.try_acquire(3);
  ASSERT_TRUE(held);
  std::string order;
  std::exception_ptr late_error;
  auto request = [&](std::uint32_t client, std::size_t units, char name,
                     std::chrono::milliseconds patience) -> asio::awaitable<void> {
    auto slot = co_await slots.acquire(client, 0, units, std::chrono::steady_clock::now() + patience);
    order += name;
    asio::steady_timer hold(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await hold.async_wait(asio::use_awaitable);
  };
  // The small requests' hosts have cost more of late than the large one's: it goes first.
  for (std::uint32_t client : {2, 3})
    asio::co_spawn(io, request(client, 4, 'h', std::chrono::seconds(10)), asio::detached);
  held.reset();
  io.run_for(std::chrono::milliseconds(100));
  ASSERT_EQ(order, "hh");
  order.clear();
  held = slots.try_acquire(3);
  ASSERT_TRUE(held);
  io.restart();
  asio::co_spawn(io, request(1, 4, 'L', std::chrono::seconds(10)), asio::detached);
  asio::co_spawn(io, request(2, 1, 's', std::chrono::seconds(10)), asio::detached);
  asio::co_spawn(io, request(3, 1, 'x', std::chrono::milliseconds(30)),
                 [&](std::exception_ptr e) { late_error = e; });
  io.run_for(std::chrono::milliseconds(100));
  EXPECT_EQ(order, "");  // one unit is free, but the large request is first in turn
  ASSERT_TRUE(late_error);
  EXPECT_THROW(std::rethrow_exception(late_error), admission::Overloaded);

  held.reset();
  io.restart();
  io.run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(order, "Ls");
  EXPECT_EQ(slots.running(), 0u);
}

// Threads that take and give back units at once, each on a loop of its own, some waiting in line while
// others give back without the lock: no turn is lost (every request gets its units) and none is granted
// twice (the count comes back to zero).
TEST(HandlerSlots, ThreadsTakingAndGivingBackAtOnceLoseNoTurn) {
  admission::HandlerSlots slots(3);
  constexpr int k_threads = 4, k_requests = 2000;
  std::atomic<int> served{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&slots, &served, t] {
      asio::io_context io;
      auto request = [&](std::uint64_t connection) -> asio::awaitable<void> {
        auto slot = slots.try_acquire(1);
        if (!slot)
          slot = co_await slots.acquire(static_cast<std::uint32_t>(t), connection, 1,
                                        std::chrono::steady_clock::now() + std::chrono::seconds(20));
        served.fetch_add(1);
      };
      // A request parked in the line is no work of its loop's: the loop runs until all are served.
      auto keep_running = asio::make_work_guard(io);
      for (int i = 0; i < k_requests; ++i) {
        asio::co_spawn(io, request(static_cast<std::uint64_t>(i % 8)), asio::detached);
        if (i % 16 == 0) io.poll();
      }
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (served.load() < k_threads * k_requests && std::chrono::steady_clock::now() < give_up)
        io.run_for(std::chrono::milliseconds(10));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(served.load(), k_threads * k_requests);
  EXPECT_EQ(slots.running(), 0u);
  EXPECT_EQ(slots.waiting(), 0u);
}

}  // namespace
