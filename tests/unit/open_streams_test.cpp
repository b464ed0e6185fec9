#include "http/open_streams.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using http::OpenStreams;

// One host holds its whole share: its next stream is refused, another host's is not, and a stream that
// ends makes room again.
TEST(OpenStreams, AnAddressPastItsShareIsRefusedAndOthersAreNot) {
  constexpr std::uint32_t flood = 0x7f000001, other = 0x7f000002;
  std::vector<std::unique_ptr<OpenStreams::Ticket>> held;
  for (std::size_t i = 0; i < OpenStreams::k_per_address; ++i) {
    held.push_back(std::make_unique<OpenStreams::Ticket>(flood));
    ASSERT_TRUE(*held.back()) << i;
  }
  EXPECT_EQ(OpenStreams::open(), OpenStreams::k_per_address);
  EXPECT_FALSE(OpenStreams::Ticket(flood));
  EXPECT_TRUE(OpenStreams::Ticket(other));
  held.pop_back();
  EXPECT_TRUE(OpenStreams::Ticket(flood));
  held.clear();
  EXPECT_EQ(OpenStreams::open(), 0u);
}

}  // namespace
