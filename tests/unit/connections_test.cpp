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
    // At rest after a request: heard from, then idle.
    if (at_rest) {
      c->idle(false);
      c->idle(true);
    }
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

// What one of an address's connections is doing when a newcomer of the address finds it at its share.
// request_due: an HTTP/2 connection whose preface is in (it is at rest) and its first request not yet.
enum class Doing { serving, at_rest, unfinished, silent, request_due };

void set(Connections::Connection& c, Doing doing) {
  if (doing != Doing::silent) c.idle(false);  // bytes came in
  c.serving(doing == Doing::serving);
  c.request_due(doing == Doing::request_due);
  if (doing == Doing::at_rest || doing == Doing::silent || doing == Doing::request_due) c.idle(true);
}

// An address at its share of three: a newcomer takes the place of its oldest connection that serves
// nobody (idle, or an unfinished request), settled rather than just active, never one serving a
// request nor a newcomer that has not had the time to send its request; with none of those, the
// newcomer is closed unread. Other addresses are not held up either way.
TEST(Connections, AnAddressAtItsShareMakesRoomOnlyFromThoseServingNobody) {
  using D = Doing;
  const struct {
    const char* what;
    std::vector<Doing> held;
    std::vector<std::size_t> closed;  // empty and refused: the newcomer was closed unread
    bool refused;
    bool settled = true;  // the connections' states are older than a moment
  } rows[] = {
      {"all serving", {D::serving, D::serving, D::serving}, {}, true},
      {"one idle", {D::serving, D::at_rest, D::serving}, {1}, false},
      {"the oldest unfinished", {D::unfinished, D::at_rest, D::unfinished}, {0}, false},
      {"newcomers with nothing sent yet", {D::silent, D::serving, D::silent}, {}, true},
      {"a request due long since", {D::request_due, D::serving, D::serving}, {0}, false},
      // In a burst from one address none has settled: the oldest just active goes rather than the
      // newcomer, but not one whose request is on its way.
      {"just come to rest or had bytes", {D::at_rest, D::unfinished, D::serving}, {0}, false, false},
      {"the oldest active, its request due", {D::request_due, D::unfinished, D::serving}, {1}, false, false},
      {"just active, each serving or due", {D::request_due, D::serving, D::request_due}, {}, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Registry r({.descriptors = 1000, .per_address = 3});
    for (std::size_t i = 0; i < row.held.size(); ++i) {
      auto* c = r.open(1);
      ASSERT_TRUE(c) << i;
      set(*c, row.held[i]);
    }
    if (row.settled) std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(r.open(1) == nullptr, row.refused);
    EXPECT_TRUE(r.open(2));
    r.io.run();
    std::vector<std::size_t> closed;
    for (std::size_t i = 0; i < r.closed.size(); ++i)
      if (r.closed[i]) closed.push_back(i);
    EXPECT_EQ(closed, row.closed);
  }
}

// One chosen to make room that takes a request before it is closed stays, and another of its address
// goes in its place; and once one has gone, the address takes a newcomer again.
TEST(Connections, OneChosenToMakeRoomThatTakesARequestMeanwhileIsSpared) {
  Registry r({.descriptors = 1000, .per_address = 2});
  auto* first = r.open(1);
  auto* second = r.open(1);
  ASSERT_TRUE(first && second);
  set(*first, Doing::at_rest);
  set(*second, Doing::at_rest);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  ASSERT_TRUE(r.open(1));
  set(*first, Doing::serving);  // before its closer runs
  r.io.run();
  EXPECT_FALSE(r.closed[0]);
  EXPECT_TRUE(r.closed[1]);
  r.held.erase(r.held.begin() + 1);
  r.closed.erase(r.closed.begin() + 1);
  EXPECT_EQ(r.all.open(), 2u);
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

// A small room is made a little at a time (an eighth of it), and a connection just accepted, not yet
// read, is spared: its client has likely sent its request already.
TEST(Connections, ASmallRoomIsMadeALittleAtATimeAndSparesNewcomers) {
  Registry r({.descriptors = 16, .per_address = 1000});  // room made from 8 connections on
  ASSERT_TRUE(r.open(0));
  r.held[0]->idle(true);  // at rest, nothing read yet
  for (std::uint32_t i = 1; i < 8; ++i) ASSERT_TRUE(r.open(i, true)) << i;
  r.io.run();
  std::vector<std::size_t> closed;
  for (std::size_t i = 0; i < r.closed.size(); ++i)
    if (r.closed[i]) closed.push_back(i);
  EXPECT_EQ(closed, (std::vector<std::size_t>{1, 2}));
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
