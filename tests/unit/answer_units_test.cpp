#include "admission/answer_units.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "admission/handler_slots.hpp"

namespace {

using admission::AnswerUnits;

constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
// The process's shape: 256 units, a pool of 5 (11 at once), 64 MiB of answers being made.
constexpr AnswerUnits::Limits k_limits{256, 11, 64 * MiB};

TEST(AnswerUnits, RequestsAreWeighedByTheLargestAnswerSeen) {
  struct Case {
    const char* name;
    std::vector<std::size_t> seen;  // answers made, in order
    std::size_t bytes;              // the request's expected answer
    std::size_t units;
  };
  const Case cases[] = {
      {"a first request, size unknown", {}, 0, AnswerUnits::k_unknown},
      {"small answers, one unit", {1000}, 1000, 1},
      {"just under a unit", {1000}, 32 * KiB - 1, 1},
      {"a unit of 32 KiB while answers are small", {1000}, 32 * KiB, 2},
      {"700 KiB answers still fit eleven at once in 32 KiB units", {700 * KiB}, 700 * KiB, 22},
      // 3.3 MB in 32 KiB units would be 101 units: two at once.
      {"the largest answer fits eleven at once", {3'300'000}, 3'300'000, 23},
      {"a small answer beside a big site stays one unit", {3'300'000}, 1000, 1},
      {"a smaller answer later does not shrink the unit", {3'300'000, 2000}, 3'300'000, 23},
      {"past the bound the unit stops growing", {100 * MiB}, 100 * MiB, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerUnits weights(k_limits);
    for (const std::size_t bytes : c.seen) weights.seen(bytes);
    EXPECT_EQ(weights.units(c.bytes), c.units);
  }
}

// What the units promise: as many of the largest answers at once as asked for, unless that would take
// more than the bound; and whatever mix runs within the capacity expects less than the bound in all.
TEST(AnswerUnits, TheLargestFitAtOnceWithinTheBound) {
  struct Case {
    std::size_t largest;
    std::size_t at_once;
    std::size_t fit;  // how many of the largest the capacity holds
  };
  const Case cases[] = {
      {1000, 11, 256},
      {2 * MiB, 11, 11},
      {3'300'000, 11, 11},
      {5 * MiB, 11, 11},
      // The bound first: 20 of 5 MiB would be 100 MiB being made.
      {5 * MiB, 20, 12},
      {8 * MiB, 11, 7},
      {20 * MiB, 11, 3},
      {3'300'000, 200, 19},
      // More than the capacity: the handler slots let it in alone.
      {80 * MiB, 11, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.largest) + " bytes, " + std::to_string(c.at_once) + " at once");
    AnswerUnits weights(k_limits);
    weights.set_at_once(c.at_once);
    weights.seen(c.largest);
    EXPECT_EQ(k_limits.capacity / weights.units(c.largest), c.fit);
    EXPECT_LE(weights.unit() * k_limits.capacity, k_limits.bound);
    // Units counted are never fewer than the bytes they stand for.
    for (const std::size_t bytes :
         {std::size_t{1}, weights.unit() - 1, weights.unit(), c.largest, c.largest + 1})
      EXPECT_GT(weights.units(bytes) * weights.unit(), bytes);
  }
}

TEST(AnswerUnits, SetAtOnceWeighsTheLargestAgain) {
  AnswerUnits weights(AnswerUnits::Limits{256, 2, 64 * MiB});
  weights.seen(3'300'000);
  EXPECT_EQ(weights.units(3'300'000), 101u);
  weights.set_at_once(11);
  EXPECT_EQ(weights.units(3'300'000), 23u);
}

// The handler slots as the process has them: with a big site, eleven of its largest answers go in at
// once and the twelfth waits, where before two did.
TEST(AnswerUnits, ElevenBigAnswersRunAtOnceInTheHandlerSlots) {
  admission::HandlerSlots slots(k_limits.capacity);
  AnswerUnits weights(k_limits);
  weights.seen(3'300'000);
  std::vector<admission::HandlerSlots::Slot> held;
  for (int i = 0; i < 11; ++i) {
    auto slot = slots.try_acquire(weights.units(3'300'000));
    ASSERT_TRUE(slot) << "answer " << i;
    held.push_back(std::move(*slot));
  }
  EXPECT_FALSE(slots.try_acquire(weights.units(3'300'000)));
  // Small requests still find room beside them.
  EXPECT_TRUE(slots.try_acquire(weights.units(1000)));
}

}  // namespace
