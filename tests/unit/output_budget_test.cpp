#include "admission/output_budget.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::size_t k_mib = 1024 * 1024;

// Two readers under a 4 MiB budget: one that has taken nothing for a while, one that keeps taking.
class OutputBudgetTest : public ::testing::Test {
 protected:
  void run_posted() {
    io_.restart();
    io_.poll();
  }

  asio::io_context io_;
  admission::OutputBudget budget_{{.unsent = 4 * k_mib, .min_stall = 20ms}};
  int stalled_shed = 0, reading_shed = 0;
  admission::OutputBudget::Account stalled_{budget_, io_.get_executor(), [this] { ++stalled_shed; }};
  admission::OutputBudget::Account reading_{budget_, io_.get_executor(), [this] { ++reading_shed; }};
};

TEST_F(OutputBudgetTest, PastTheLimitTheLongestStalledReaderIsShedAndNoOther) {
  stalled_.add(3 * k_mib);
  reading_.add(512 * 1024);
  run_posted();
  EXPECT_FALSE(budget_.over());
  EXPECT_EQ(stalled_shed + reading_shed, 0);

  std::this_thread::sleep_for(30ms);
  reading_.taken(256 * 1024);  // progress: this one is not stalled
  reading_.add(2 * k_mib);
  EXPECT_TRUE(budget_.over());
  run_posted();
  EXPECT_EQ(stalled_shed, 1);
  EXPECT_EQ(reading_shed, 0);

  // What it held goes when it ends; the total follows every account.
  stalled_.clear();
  EXPECT_EQ(budget_.unsent(), reading_.unsent());
  EXPECT_FALSE(budget_.over());
}

TEST_F(OutputBudgetTest, AReaderStalledBrieflyIsNotShedAndNewWorkWaits) {
  stalled_.add(5 * k_mib);  // over the limit, but stalled for less than min_stall
  run_posted();
  EXPECT_EQ(stalled_shed, 0);

  bool admitted = false;
  asio::co_spawn(io_, budget_.admit(), [&](std::exception_ptr) { admitted = true; });
  run_posted();
  EXPECT_FALSE(admitted);
  // The waiter keeps looking: once the reader has stalled long enough it is shed, and when its answers
  // are gone the waiter goes on.
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (stalled_shed == 0 && std::chrono::steady_clock::now() < until) {
    io_.restart();
    io_.run_for(5ms);
  }
  EXPECT_EQ(stalled_shed, 1);
  EXPECT_FALSE(admitted);
  stalled_.clear();
  while (!admitted && std::chrono::steady_clock::now() < until) {
    io_.restart();
    io_.run_for(5ms);
  }
  EXPECT_TRUE(admitted);
}

}  // namespace
