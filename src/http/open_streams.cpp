/*
 * Keeps relaxed atomic counts of live tickets, per address bucket and in total, which a ticket
 * raises when constructed and lowers when destroyed.
 */
#include "http/open_streams.hpp"

#include <array>

namespace http {

namespace {

constexpr std::size_t k_buckets = 4096;
std::array<std::atomic<std::size_t>, k_buckets> per_address{};
std::atomic<std::size_t> total{0};

// The product wraps at 32 bits and the shift leaves its top 12, an index of 0 to 4095 that must
// match k_buckets.
std::atomic<std::size_t>& bucket_of(std::uint32_t client) {
  // Fibonacci hashing spreads neighbouring addresses over the buckets.
  return per_address[(client * 2654435769u) >> 20];
}

}  // namespace

OpenStreams::Ticket::Ticket(std::uint32_t client) {
  auto& bucket = bucket_of(client);
  // Adding before checking keeps two threads from both taking the last place: a previous count of
  // 4095 passes, 4096 is undone.
  if (bucket.fetch_add(1, std::memory_order_relaxed) >= k_per_address) {
    bucket.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  if (total.fetch_add(1, std::memory_order_relaxed) >= k_process) {
    total.fetch_sub(1, std::memory_order_relaxed);
    bucket.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  bucket_ = &bucket;
}

OpenStreams::Ticket::~Ticket() {
  if (!bucket_) return;
  bucket_->fetch_sub(1, std::memory_order_relaxed);
  total.fetch_sub(1, std::memory_order_relaxed);
}

std::size_t OpenStreams::open() {
  return total.load(std::memory_order_relaxed);
}

}  // namespace http
