/*
 * Keeps its state in relaxed atomic counters: two process-wide ones for polling, and one per loop
 * in each LoopChoice. A successful take_polling_place() needs one give_back_polling_place().
 * Likewise, the index pick() returns goes to done() once, or the counts drift.
 */
#include "runtime/placement.hpp"

#include <algorithm>
#include <cassert>

#include "runtime/in_flight.hpp"

namespace runtime {

namespace {
std::atomic<unsigned> max_polling{0};
// Workers polling for their next job right now, across all loops; those awaiting their own statements'
// answers are not among them.
std::atomic<unsigned> polling_workers{0};
}  // namespace

Placement place(const std::vector<boost::asio::any_io_executor>& loops, std::size_t connections) {
  max_polling.store(static_cast<unsigned>(connections), std::memory_order_relaxed);
  // With 8 loops and 3 connections, loops 0-2 take connections, 3-5 sessions, and 6-7 neither.
  if (loops.size() < 2 * connections) return {loops, loops};
  const auto apart = loops.begin() + static_cast<std::ptrdiff_t>(connections);
  return {{loops.begin(), apart}, {apart, apart + static_cast<std::ptrdiff_t>(connections)}};
}

bool take_polling_place() {
  const unsigned cap = max_polling.load(std::memory_order_relaxed);
  // The min keeps the unsigned cap - taken from wrapping. With cap 4 and 3 loops waiting, one
  // place is left: the first caller sees 0 < 1, the next sees 1 and undoes its increment.
  const unsigned taken = std::min(cap, loops_with_statements_in_flight());
  if (polling_workers.fetch_add(1, std::memory_order_relaxed) < cap - taken) return true;
  polling_workers.fetch_sub(1, std::memory_order_relaxed);
  return false;
}

void give_back_polling_place() {
  polling_workers.fetch_sub(1, std::memory_order_relaxed);
}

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
  // A tie keeps the requester's own loop: counts {2, 1} move an opening from loop 0 to 1, {1, 1}
  // do not.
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

}  // namespace runtime
