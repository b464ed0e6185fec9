#include "runtime/polling.hpp"

#include <algorithm>
#include <cstdlib>

namespace runtime {
namespace {

thread_local AnswerWindow awaited;
thread_local std::int64_t timer_lateness = 0;

}  // namespace

void LatencyEstimate::add(Clock::duration sample) {
  const std::int64_t s = sample.count();
  if (samples_++ == 0) {
    mean_ = s;
    deviation_ = s / 2;
    return;
  }
  deviation_ += (std::abs(mean_ - s) - deviation_) / 4;
  mean_ += (s - mean_) / 8;
}

PollPlan plan_after_burst(Clock::time_point now, const AnswerWindow& answers, bool line, Clock::duration gap,
                          Clock::time_point idle_since, bool may_poll) {
  using Do = PollPlan::Do;
  if (answers.waiting > 0) {
    if (!line || now >= answers.until) return {Do::park, {}};
    if (answers.from - now < k_worth_a_timer) return {Do::poll, {}};
    return {Do::park_until, answers.from};
  }
  if (may_poll && gap < k_worth_a_wake && now - idle_since < k_worth_a_wake) return {Do::poll, {}};
  return {Do::park, {}};
}

ExpectedAnswer::ExpectedAnswer(Clock::time_point sent, const LatencyEstimate& latency) : window_(awaited) {
  Clock::time_point from = sent, until = sent + k_unmeasured_answer;
  if (latency.known()) {
    // The window opens early by the answer's usual spread and the timer's usual lateness, and closes
    // once the answer is later than nearly all before it.
    const auto lead = 2 * latency.spread() + Clock::duration(timer_lateness);
    from = sent + latency.expected() - lead;
    until = sent + latency.expected() + 4 * latency.spread() + k_worth_a_wake;
  }
  if (window_.waiting++ == 0) {
    window_.from = from;
    window_.until = until;
  } else {
    window_.from = std::min(window_.from, from);
    window_.until = std::max(window_.until, until);
  }
}

ExpectedAnswer::~ExpectedAnswer() {
  // From another thread only the count is touched: the window is set afresh when it next counts from 0.
  if (--window_.waiting == 0 && &window_ == &awaited) {
    window_.from = {};
    window_.until = {};
  }
}

AnswerWindow& answers_awaited_here() {
  return awaited;
}

Clock::duration timer_lateness_here() {
  return Clock::duration(timer_lateness);
}

void add_timer_lateness_here(Clock::duration late) {
  timer_lateness += (std::max<std::int64_t>(late.count(), 0) - timer_lateness) / 8;
}

}  // namespace runtime
