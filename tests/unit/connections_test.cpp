#include "admission/connections.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using admission::Connections;

// A registry with small limits, and connections that note when they are closed.
struct Registry {
  explicit Registry(Connections::Limits limits) : all(limits) {}

  // A connection from `client`, at rest or at work; null when refused.
  Connections::Connection* open(std::uint32_t client, bool at_rest = false) {
    auto c = std::make_unique<Connections::Connection>(all, client, io.get_executor());
    if (!*c) return nullptr;
    const std::size_t index = held.size();
    closed.push_back(false);
    c->on_close([this, index] { closed[index] = true; });
    c->idle(at_rest);
    // Each comes to rest after the one before.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    held.push_back(std::move(c));
    return held.back().get();
  }
  std::size_t closed_count() const {
    return static_cast<std::size_t>(std::count(closed.begin(), closed.end(), true));
  }

  boost::asio::io_context io;
  Connections all;
  std::vector<std::unique_ptr<Connections::Connection>> held;
  std::vector<bool> closed;
};

TEST(Connections, AnAddressPastItsShareIsRefusedAndOthersAreNot) {
  Registry r({.descriptors = 1000, .per_address = 3});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.open(1)) << i;
  EXPECT_FALSE(r.open(1));
  EXPECT_TRUE(r.open(2));
  r.held.erase(r.held.begin());
  EXPECT_TRUE(r.open(1));
  EXPECT_EQ(r.all.open(), 4u);
}

// Near the descriptor limit, the connections idle for longest are closed, and none at work.
TEST(Connections, NearTheDescriptorLimitTheLongestIdleGoFirst) {
  // 200 descriptors, 64 of them kept spare: the 136th connection makes room.
  Registry r({.descriptors = 200, .per_address = 1000, .room_at_once = 3});
  for (std::uint32_t i = 0; i < 135; ++i) ASSERT_TRUE(r.open(i, i % 2 == 1)) << i;
  r.io.poll();
  EXPECT_EQ(r.closed_count(), 0u);
  // One that came to rest first goes back to work before the room is made: it stays.
  r.held[1]->idle(false);
  ASSERT_TRUE(r.open(1000));
  r.io.restart();
  r.io.run();
  std::vector<std::size_t> closed;
  for (std::size_t i = 0; i < r.closed.size(); ++i)
    if (r.closed[i]) closed.push_back(i);
  EXPECT_EQ(closed, (std::vector<std::size_t>{3, 5, 7}));
}

// What connections hold beyond their base has a process bound; near it, idle ones are closed.
TEST(Connections, HeldMemoryIsBounded) {
  Registry r({.descriptors = 1000, .per_address = 1000, .memory = 8000, .room_at_once = 1});
  auto* idle = r.open(1, true);
  auto* big = r.open(2);
  auto* other = r.open(3);
  ASSERT_TRUE(big && other && idle);
  EXPECT_TRUE(big->hold(5000));
  EXPECT_FALSE(other->hold(4000));
  EXPECT_TRUE(big->hold(8000));  // its own share counts once
  r.io.run();
  EXPECT_TRUE(r.closed[0]);
  EXPECT_FALSE(r.closed[1]);
  big->hold(0);
  EXPECT_TRUE(other->hold(4000));
}

}  // namespace
