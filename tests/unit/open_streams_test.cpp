#include "admission/open_streams.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using admission::OpenStreams;

constexpr std::size_t heavy = 200;  // streams its connection has open already
constexpr std::size_t light = 0;

// Tickets kept open by one test, given back at its end.
struct Held {
  std::vector<std::unique_ptr<OpenStreams::Ticket>> tickets;
  bool take(std::uint32_t client, std::size_t connection_streams) {
    tickets.push_back(std::make_unique<OpenStreams::Ticket>(client, connection_streams));
    return static_cast<bool>(*tickets.back());
  }
};

// One host holds its whole share: its next stream on a busy connection is refused, another host's is
// not, a fresh connection of its own is not (behind a proxy every client is one address), and a stream
// that ends makes room again.
TEST(OpenStreams, AnAddressPastItsShareIsRefusedAndOthersAreNot) {
  constexpr std::uint32_t flood = 0x7f000001, other = 0x7f000002;
  Held held;
  for (std::size_t i = 0; i < OpenStreams::k_per_address; ++i) ASSERT_TRUE(held.take(flood, heavy)) << i;
  EXPECT_EQ(OpenStreams::open(), OpenStreams::k_per_address);
  EXPECT_FALSE(OpenStreams::Ticket(flood, heavy));
  EXPECT_TRUE(OpenStreams::Ticket(other, heavy));
  EXPECT_TRUE(OpenStreams::Ticket(flood, light));
  held.tickets.pop_back();
  EXPECT_TRUE(OpenStreams::Ticket(flood, heavy));
  held.tickets.clear();
  EXPECT_EQ(OpenStreams::open(), 0u);
}

// Many addresses fill the process's share for heavy connections: a newcomer holding nothing still gets
// in, up to the process's limit.
TEST(OpenStreams, TheLastPartOfTheProcessLimitIsForLightConnections) {
  Held held;
  std::uint32_t address = 0x0a000000;
  while (OpenStreams::open() < OpenStreams::k_for_heavy) {
    ++address;
    for (std::size_t i = 0; i < 100; ++i) held.take(address, heavy);
  }
  EXPECT_FALSE(OpenStreams::Ticket(++address, heavy));
  while (OpenStreams::open() < OpenStreams::k_process) ASSERT_TRUE(held.take(++address, light));
  EXPECT_FALSE(OpenStreams::Ticket(++address, light));
  held.tickets.clear();
  EXPECT_EQ(OpenStreams::open(), 0u);
}

// The fields streams keep have a process bound; a stream alone on its connection may pass it, and what
// a ticket held is given back when it goes.
TEST(OpenStreams, HeldBytesAreBoundedAndGivenBack) {
  {
    OpenStreams::Ticket big(1, light), more(2, light), lone(3, light);
    ASSERT_TRUE(big.hold(OpenStreams::k_held_bytes - 10, false));
    EXPECT_TRUE(more.hold(10, false));
    EXPECT_FALSE(more.hold(1, false));
    EXPECT_EQ(OpenStreams::held(), OpenStreams::k_held_bytes);
    EXPECT_TRUE(lone.hold(1000, true));
    lone.release(1000);
    more.release(10);
    EXPECT_TRUE(more.hold(5, false));
  }
  EXPECT_EQ(OpenStreams::held(), 0u);
}

}  // namespace
