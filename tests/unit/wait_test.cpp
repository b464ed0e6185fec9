#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/deadline.hpp"
#include "runtime/parked.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A timer stands in for the operation: it ends at `op_ends`, the deadline at `deadline`.
TEST(Wait, UntilDeadlineGivesTheOperationsResultOrCancelsItAtTheDeadline) {
  struct Case {
    std::string name;
    Clock::duration op_ends, deadline;
    bool in_time;
  };
  const Case cases[] = {
      {"operation first", 1ms, 10s, true},
      {"deadline first", 10s, 1ms, false},
      {"deadline already past", 10s, -1s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    std::optional<std::tuple<boost::system::error_code>> got;
    bool ran = false, void_in_time = false;
    boost::system::error_code op_error;
    // Named, so that its captures outlive the coroutine.
    auto run = [&]() -> asio::awaitable<void> {
      asio::steady_timer op(io, c.op_ends);
      got = co_await runtime::until_deadline(op.async_wait(runtime::as_values), Clock::now() + c.deadline);
      ran = true;
      // An operation without a result: whether it ended in time; cut short, it has ended all the same.
      asio::steady_timer second(io, c.op_ends);
      void_in_time = co_await runtime::until_deadline(
          [&]() -> asio::awaitable<void> {
            auto [ec] = co_await second.async_wait(runtime::as_values);
            op_error = ec;
          }(),
          Clock::now() + c.deadline);
    };
    asio::co_spawn(io, run(), asio::detached);
    const auto start = Clock::now();
    io.run();
    ASSERT_TRUE(ran);
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(got.has_value(), c.in_time);
    if (got) {
      EXPECT_FALSE(std::get<0>(*got));
    }
    EXPECT_EQ(void_in_time, c.in_time);
    EXPECT_EQ(op_error == asio::error::operation_aborted, !c.in_time);
  }
}

// A line of parked coroutines: granted in turn by whoever holds the line, or leaving it when cancelled.
TEST(Wait, WaitInLineResumesWhenGrantedAndLeavesTheLineOnCancel) {
  asio::io_context io;
  std::vector<std::unique_ptr<runtime::Parked>> line;
  std::vector<std::string> resumed;
  int left = 0;
  auto waiter = [&](std::string name) -> asio::awaitable<void> {
    runtime::Parked* mine = nullptr;
    co_await runtime::wait_in_line(
        [&](std::unique_ptr<runtime::Parked> p) {
          mine = p.get();
          line.push_back(std::move(p));
        },
        [&] {
          for (auto it = line.begin(); it != line.end(); ++it) {
            if (it->get() != mine) continue;
            ++left;
            auto p = std::move(*it);
            line.erase(it);
            p->complete();
            return;
          }
        });
    resumed.push_back(name);
  };
  asio::cancellation_signal cancel_a, cancel_b;
  asio::co_spawn(io, waiter("a"), asio::bind_cancellation_slot(cancel_a.slot(), asio::detached));
  asio::co_spawn(io, waiter("b"), asio::bind_cancellation_slot(cancel_b.slot(), asio::detached));
  io.poll();
  ASSERT_EQ(line.size(), 2u);
  EXPECT_TRUE(resumed.empty());

  cancel_b.emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_EQ(left, 1);
  EXPECT_EQ(resumed, std::vector<std::string>{"b"});
  ASSERT_EQ(line.size(), 1u);

  // Granted: taken out of the line by the one granting, so a late cancel finds nothing to leave.
  auto granted = std::move(line.front());
  line.clear();
  granted->complete();
  io.poll();
  cancel_a.emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_EQ(left, 1);
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), resumed);
}

}  // namespace
