#include "admission/answer_units.hpp"

#include <algorithm>

#include "admission/handler_slots.hpp"

namespace admission {

namespace {
// The pool's default of 5 connections, as many making their JSON and one written out; main sets the
// pool's own.
constexpr std::size_t k_default_at_once = 11;
// Bytes of answers being made across the process. A handler holds two or three times its answer while it
// makes it (the database's result, the JSON as it grows), and the output budget may hold 64 MiB more of
// answers made and not yet sent: together well under what the process should ever take.
constexpr std::size_t k_answers_bound = 64 * 1024 * 1024;

// Raises `value` to `to` unless it is higher already.
void raise(std::atomic<std::size_t>& value, std::size_t to) {
  std::size_t now = value.load(std::memory_order_relaxed);
  while (now < to && !value.compare_exchange_weak(now, to, std::memory_order_relaxed)) {
  }
}
}  // namespace

AnswerUnits& AnswerUnits::process() {
  static AnswerUnits units(Limits{HandlerSlots::process().capacity(), k_default_at_once, k_answers_bound});
  return units;
}

std::size_t AnswerUnits::unit_for(std::size_t largest, std::size_t at_once) const {
  const std::size_t most = std::max(k_min_unit, limits_.bound / limits_.capacity);
  // Each of `at_once` answers may take `share` units: one, and `share - 1` for its bytes.
  const std::size_t share = limits_.capacity / std::max<std::size_t>(at_once, 1);
  if (share < 2) return most;
  const std::size_t wanted = (largest + share - 2) / (share - 1);
  return std::clamp(wanted, k_min_unit, most);
}

void AnswerUnits::grow(std::size_t bytes) {
  raise(largest_, bytes);
  raise(unit_, unit_for(largest_.load(std::memory_order_relaxed), at_once_.load(std::memory_order_relaxed)));
}

void AnswerUnits::set_at_once(std::size_t at_once) {
  at_once_.store(at_once, std::memory_order_relaxed);
  raise(unit_, unit_for(largest_.load(std::memory_order_relaxed), at_once));
}

}  // namespace admission
