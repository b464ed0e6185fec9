/*
 * Counts the HTTP/2 streams open in the process and the request bytes they keep, in atomics that
 * take no lock. A ticket joins its address's bucket, then the process total, undoing what it added
 * when refused; one let in gives back its bytes and both counts at the end.
 */
#include "admission/open_streams.hpp"

#include <algorithm>
#include <array>

namespace admission {

namespace {

constexpr std::size_t k_buckets = 4096;
std::array<std::atomic<std::size_t>, k_buckets> per_address{};
std::atomic<std::size_t> total{0};
std::atomic<std::size_t> held_bytes{0};

// The product wraps at 32 bits and the shift leaves its top 12, so the index runs from 0 to 4095:
// k_buckets and the shift must change together.
std::atomic<std::size_t>& bucket_of(std::uint32_t client) {
  // Fibonacci hashing spreads neighbouring addresses over the buckets.
  return per_address[(client * 2654435769u) >> 20];
}

}  // namespace

OpenStreams::Ticket::Ticket(std::uint32_t client, std::size_t connection_streams) {
  const bool light = connection_streams < k_light_connection;
  auto& bucket = bucket_of(client);
  if (bucket.fetch_add(1, std::memory_order_relaxed) >= k_per_address && !light) {
    bucket.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  const std::size_t before = total.fetch_add(1, std::memory_order_relaxed);
  // With 28672 streams open only light connections still get in; with 32768 nobody does.
  if (before >= k_process || (before >= k_for_heavy && !light)) {
    total.fetch_sub(1, std::memory_order_relaxed);
    bucket.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  bucket_ = &bucket;
}

OpenStreams::Ticket::~Ticket() {
  if (!bucket_) return;
  release(held_);
  bucket_->fetch_sub(1, std::memory_order_relaxed);
  total.fetch_sub(1, std::memory_order_relaxed);
}

bool OpenStreams::Ticket::hold(std::size_t n, bool alone) {
  if (held_bytes.fetch_add(n, std::memory_order_relaxed) + n > k_held_bytes && !alone) {
    held_bytes.fetch_sub(n, std::memory_order_relaxed);
    return false;
  }
  held_ += n;
  return true;
}

void OpenStreams::Ticket::release(std::size_t n) {
  n = std::min(n, held_);
  held_ -= n;
  held_bytes.fetch_sub(n, std::memory_order_relaxed);
}

std::size_t OpenStreams::open() {
  return total.load(std::memory_order_relaxed);
}

std::size_t OpenStreams::held() {
  return held_bytes.load(std::memory_order_relaxed);
}

}  // namespace admission
