#include "runtime/polling.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using runtime::AnswerWindow;
using runtime::Clock;
using runtime::ExpectedAnswer;
using runtime::LatencyEstimate;
using runtime::plan_after_burst;
using Do = runtime::PollPlan::Do;

LatencyEstimate steady(Clock::duration latency, int samples) {
  LatencyEstimate e;
  for (int i = 0; i < samples; ++i) e.add(latency);
  return e;
}

TEST(LatencyEstimate, FollowsAStatementThatGotSlower) {
  LatencyEstimate e = steady(40us, 50);
  EXPECT_EQ(e.expected(), 40us);
  EXPECT_LT(e.spread(), 1us);  // steady answers: a narrow window
  for (int i = 0; i < 40; ++i) e.add(400us);
  EXPECT_GT(e.expected(), 390us);
  EXPECT_LT(e.expected(), 401us);
}

TEST(LatencyEstimate, OneLateAnswerWidensRatherThanMovesIt) {
  LatencyEstimate e = steady(100us, 50);
  e.add(1'000us);
  EXPECT_LT(e.expected(), 220us);
  EXPECT_GT(e.spread(), 200us);
}

TEST(PlanAfterBurst, PollsOnlyWhileItPays) {
  const Clock::time_point t0{};
  const auto now = t0 + 1ms;
  const AnswerWindow none{};
  struct Case {
    const char* what;
    AnswerWindow answers;
    bool line;
    Clock::duration gap;
    Clock::duration idle_for;
    bool may_poll;
    Do expect;
  };
  const Case cases[] = {
      {"answer due now", {1, now - 5us, now + 40us}, true, 10ms, 0us, false, Do::poll},
      {"answer due soon", {1, now + 20us, now + 90us}, true, 10ms, 0us, false, Do::poll},
      {"answer due too soon for a timer", {1, now + 80us, now + 150us}, true, 0us, 0us, true, Do::poll},
      {"answer due now, no line behind it", {1, now - 5us, now + 40us}, false, 0us, 0us, true, Do::park},
      {"answer due later: a timer", {1, now + 300us, now + 400us}, true, 0us, 0us, true, Do::park_until},
      {"answer late: the socket wakes it", {1, now - 300us, now - 1us}, true, 0us, 0us, true, Do::park},
      {"jobs coming fast", none, false, 5us, 10us, true, Do::poll},
      {"jobs coming fast, but none for a while", none, false, 5us, 60us, true, Do::park},
      {"a quiet loop", none, false, 2ms, 0us, true, Do::park},
      {"no place among the polling workers", none, true, 5us, 0us, false, Do::park},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto plan = plan_after_burst(now, c.answers, c.line, c.gap, now - c.idle_for, c.may_poll);
    EXPECT_EQ(plan.what, c.expect);
    if (c.expect == Do::park_until) {
      EXPECT_EQ(plan.until, c.answers.from);
    }
  }
}

// A quiet loop whose requests each wait a short while for their answer must not take that wait for
// jobs coming fast: only idle spells without an answer awaited count towards the gap.
TEST(JobGap, CountsOnlyIdleSpellsWithoutAnswersAwaited) {
  runtime::JobGap gap;
  Clock::time_point t{};
  t += 1s;
  for (int i = 0; i < 50; ++i) {
    gap.fell_idle(t, true);  // a statement sent, its answer 40 µs away
    t += 40us;
    gap.event(t);
    gap.fell_idle(t, false);  // answered; the next request comes 2 ms later
    EXPECT_EQ(gap.idle_since(), t);
    t += 2ms;
    gap.event(t);
    EXPECT_EQ(gap.idle_since(), Clock::time_point{});
  }
  EXPECT_GT(gap.smoothed(), 1900us);
  // Falling idle again while idle keeps the first moment.
  gap.fell_idle(t, false);
  gap.fell_idle(t + 30us, false);
  EXPECT_EQ(gap.idle_since(), t);
  for (int i = 0; i < 50; ++i) {
    t += 5us;
    gap.event(t);
    gap.fell_idle(t, false);
  }
  EXPECT_LT(gap.smoothed(), 10us);
}

// The window of the statements awaited on this thread: opened early by the estimate's spread, closed
// late by more, spanning every statement in flight, and gone with the last of them.
TEST(ExpectedAnswer, WindowSpansTheStatementsAwaitedHere) {
  const AnswerWindow& window = runtime::answers_awaited_here();
  const Clock::time_point sent{};
  const LatencyEstimate fast = steady(40us, 20), slow = steady(400us, 20);
  ASSERT_EQ(window.waiting, 0u);
  {
    const ExpectedAnswer a(sent, slow);
    const auto lead = 2 * slow.spread() + runtime::timer_lateness_here();
    EXPECT_EQ(window.from, sent + 400us - lead);
    EXPECT_GE(window.until, sent + 400us + runtime::k_worth_a_wake);
    {
      const ExpectedAnswer b(sent + 10us, fast);
      EXPECT_EQ(window.waiting, 2u);
      EXPECT_LE(window.from, sent + 50us);
      EXPECT_GE(window.until, sent + 400us);
    }
    EXPECT_EQ(window.waiting, 1u);
  }
  EXPECT_EQ(window.waiting, 0u);
  {
    // Not measured yet: polled for a short while from the moment it went out.
    const ExpectedAnswer first(sent, LatencyEstimate{});
    EXPECT_EQ(window.from, sent);
    EXPECT_EQ(window.until, sent + runtime::k_unmeasured_answer);
  }
}

}  // namespace
