#include "runtime/placement.hpp"

#include <cassert>

namespace pg {

LoopChoice::LoopChoice(std::vector<boost::asio::any_io_executor> loops)
    : loops_(std::move(loops)), at_work_(std::make_unique<std::atomic<std::size_t>[]>(loops_.size())) {}

std::size_t LoopChoice::pick(const boost::asio::any_io_executor& requester, bool opening) {
  std::size_t own = requesters_loop, least = requesters_loop, fewest = 0;
  for (std::size_t i = 0; i < loops_.size(); ++i) {
    if (loops_[i] == requester) own = i;
    const auto n = at_work_[i].load(std::memory_order_relaxed);
    if (i == 0 || n < fewest) least = i, fewest = n;
  }
  std::size_t loop = own;
  if (opening && (own == requesters_loop || at_work_[own].load(std::memory_order_relaxed) > fewest))
    loop = least;
  if (loop != requesters_loop) at_work_[loop].fetch_add(1, std::memory_order_relaxed);
  return loop;
}

void LoopChoice::done(std::size_t loop) {
  if (loop == requesters_loop) return;
  [[maybe_unused]] const auto before = at_work_[loop].fetch_sub(1, std::memory_order_relaxed);
  assert(before > 0);
}

}  // namespace pg
