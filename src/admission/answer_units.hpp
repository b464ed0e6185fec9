#pragma once

#include <atomic>
#include <cstddef>

namespace admission {

// What a request weighs in handler units, by the size of the answer it is expected to make: one unit
// and one more per unit of bytes, so that the units bound both how many handlers run and how many bytes
// of answers they make at once. A unit is 32 KiB; once the largest answer seen is so big that fewer than
// `at_once` of them would fit in the capacity, the unit grows with it, so that big answers still run as
// many at once as the pool can serve rather than wait for each other; but never past `bound` / capacity,
// so that what every handler at work expects to make stays under `bound` bytes. The unit only grows: a
// request holds the units it was weighed at, each no larger than today's, so the bound holds across the
// change.
class AnswerUnits {
 public:
  struct Limits {
    std::size_t capacity;  // the handler slots' units
    std::size_t at_once;   // answers of the largest size that should fit at once
    std::size_t bound;     // bytes of answers being made, at most
  };
  static constexpr std::size_t k_min_unit = 32 * 1024;
  // A route's first request, whose answer size is not known yet: taken for large until it is.
  static constexpr std::size_t k_unknown = 32;

  explicit AnswerUnits(Limits limits) : limits_(limits) {}
  AnswerUnits(const AnswerUnits&) = delete;
  AnswerUnits& operator=(const AnswerUnits&) = delete;

  // The process's weights, sized for its handler slots.
  static AnswerUnits& process();

  // The units of a request whose answer is expected to be `bytes` long (0: not known yet).
  std::size_t units(std::size_t bytes) const {
    if (bytes == 0) return k_unknown;
    return 1 + bytes / unit_.load(std::memory_order_relaxed);
  }
  // An answer of `bytes` was made. Cheap unless it is the largest yet.
  void seen(std::size_t bytes) {
    if (bytes > largest_.load(std::memory_order_relaxed)) grow(bytes);
  }
  // Sets how many of the largest answers should run at once (from the database pool's size).
  void set_at_once(std::size_t at_once);

  std::size_t unit() const { return unit_.load(std::memory_order_relaxed); }

 private:
  void grow(std::size_t bytes);
  // The unit for answers up to `largest`, with `at_once` of them to fit.
  std::size_t unit_for(std::size_t largest, std::size_t at_once) const;

  const Limits limits_;
  std::atomic<std::size_t> at_once_{limits_.at_once};
  std::atomic<std::size_t> largest_{0};
  std::atomic<std::size_t> unit_{k_min_unit};
};

}  // namespace admission
