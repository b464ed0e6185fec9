/*
 * Checks how runtime::place shares a list of loops between connections and sessions, and that the
 * same call sets how many polling places can be taken. That count lives outside the returned
 * value, so the order of calls matters. The loops are never run; only their executors are
 * compared.
 */
#include "runtime/placement.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(Placement, ConnectionsGetLoopsOfTheirOwnOnlyWhenSessionsCanHaveAsManyAgain) {
  struct Case {
    std::string name;
    std::size_t loops, connections;
    bool apart;
  };
  const Case cases[] = {
      {"twice as many", 10, 5, true},
      {"more than twice: the rest sleep", 12, 5, true},
      {"fewer than twice: both share all", 9, 5, false},
      {"one loop", 1, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The contexts own what the executors refer to, and must outlive them.
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
    std::vector<boost::asio::any_io_executor> loops;
    for (std::size_t i = 0; i < c.loops; ++i) {
      contexts.push_back(std::make_unique<boost::asio::io_context>(1));
      loops.push_back(contexts.back()->get_executor());
    }
    const auto placed = runtime::place(loops, c.connections);
    if (c.apart) {
      // With 12 loops and 5 connections, loops 0 to 4 serve connections, 5 to 9 serve sessions,
      // and 10 and 11 appear in neither list.
      EXPECT_EQ(placed.connections, (std::vector(loops.begin(), loops.begin() + 5)));
      EXPECT_EQ(placed.sessions, (std::vector(loops.begin() + 5, loops.begin() + 10)));
    } else {
      EXPECT_EQ(placed.connections, loops);
      EXPECT_EQ(placed.sessions, loops);
    }
  }
}

// As many workers poll for jobs at once as the pool has connections.
TEST(Placement, PollingPlacesAreAsManyAsConnections) {
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
  std::vector<boost::asio::any_io_executor> loops;
  for (int i = 0; i < 4; ++i) {
    contexts.push_back(std::make_unique<boost::asio::io_context>(1));
    loops.push_back(contexts.back()->get_executor());
  }
  runtime::place(loops, 2);
  EXPECT_TRUE(runtime::take_polling_place());
  EXPECT_TRUE(runtime::take_polling_place());
  EXPECT_FALSE(runtime::take_polling_place());
  runtime::give_back_polling_place();
  EXPECT_TRUE(runtime::take_polling_place());
  // Both places go back before the count is set to zero, so none stays taken after the test.
  runtime::give_back_polling_place();
  runtime::give_back_polling_place();
  runtime::place(loops, 0);
  EXPECT_FALSE(runtime::take_polling_place());
}

}  // namespace
