#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

namespace runtime {

using Clock = std::chrono::steady_clock;

// A statement's recent latency, from the moment it is on its way to its whole answer: a smoothed mean
// and mean deviation, weighted 1/8 and 1/4 to the newest sample, as TCP smooths its round trips.
class LatencyEstimate {
 public:
  bool known() const { return samples_ > 0; }
  void add(Clock::duration sample);
  Clock::duration expected() const { return Clock::duration(mean_); }
  Clock::duration spread() const { return Clock::duration(deviation_); }

 private:
  std::int64_t mean_ = 0, deviation_ = 0;
  std::uint32_t samples_ = 0;
};

// When the answers of the statements sent from one thread are due: polling for them pays from shortly
// before the soonest until shortly after the latest; before, the thread may sleep, and past that an
// answer is late (a busy database) and the thread sleeps until its socket wakes it.
struct AnswerWindow {
  AnswerWindow(unsigned w = 0, Clock::time_point f = {}, Clock::time_point u = {})
      : waiting(w), from(f), until(u) {}
  AnswerWindow(const AnswerWindow& o) : waiting(o.waiting.load()), from(o.from), until(o.until) {}

  // Atomic because a statement's coroutine may end on another thread than it began on, where one loop is
  // run by several threads; the window itself is only ever written by the thread it belongs to.
  std::atomic<unsigned> waiting;
  Clock::time_point from{}, until{};
};

// What a worker does once its loop has nothing ready.
struct PollPlan {
  enum class Do { poll, park, park_until } what = Do::park;
  Clock::time_point until{};  // park_until: when to start polling
};

// How soon the next job comes once a loop has fallen idle: the smoothed time from falling idle to the
// next event, weighted 1/8 to the newest. Only idle spells with no answer awaited count: the wait for an
// answer is the statement's, and counting it would make a quiet loop, whose requests each wait some tens
// of microseconds for their answer, look as if its jobs came that fast, and poll after every one.
class JobGap {
 public:
  void fell_idle(Clock::time_point now, bool answers_awaited) {
    if (since_ == Clock::time_point{} && !answers_awaited) since_ = now;
  }
  void event(Clock::time_point now) {
    if (since_ == Clock::time_point{}) return;
    gap_ += (now - std::exchange(since_, Clock::time_point{}) - gap_) / 8;
  }
  Clock::duration smoothed() const { return gap_; }
  // When the loop fell idle this time with no answer awaited (the epoch: not idle so).
  Clock::time_point idle_since() const { return since_; }

 private:
  Clock::duration gap_{};
  Clock::time_point since_{};
};

// The rule. With answers awaited while statements wait in line for a connection (`line`), so that each
// answer holds up the next: poll inside their window; before it, sleep until it opens unless that is
// too near to be worth a timer (k_worth_a_timer); after it, sleep. Without a line an answer holds up only its
// own request, and sleeping until its socket wakes the thread costs less than polling for it. With no answers
// awaited: keep polling for the next job only while jobs have lately come sooner than a sleep and a wake cost
// (`gap`: the smoothed time from a loop's falling idle to its next event; `idle_since`: when it fell idle
// this time; `may_poll`: a place among the workers that poll for jobs was free).
PollPlan plan_after_burst(Clock::time_point now, const AnswerWindow& answers, bool line, Clock::duration gap,
                          Clock::time_point idle_since, bool may_poll);

// Polling longer than this for a job is not paid back by the wake it saves.
inline constexpr auto k_worth_a_wake = std::chrono::microseconds(50);
// Nor is a timer armed to wake sooner than this before an answer's window: besides the wake, the timer
// comes late by some tens of microseconds (measured, and the window opened that much earlier).
inline constexpr auto k_worth_a_timer = 2 * k_worth_a_wake;
// An answer of a statement not measured yet (its first run on a connection, which prepares it): polled
// for this long, then slept for.
inline constexpr auto k_unmeasured_answer = std::chrono::microseconds(100);

// Counts a statement sent from the calling thread as awaited, with the window its estimate gives (or,
// unmeasured, a short one from now), for the object's lifetime; it must end on the same thread.
class ExpectedAnswer {
 public:
  ExpectedAnswer(Clock::time_point sent, const LatencyEstimate& latency);
  ~ExpectedAnswer();
  ExpectedAnswer(const ExpectedAnswer&) = delete;
  ExpectedAnswer& operator=(const ExpectedAnswer&) = delete;

 private:
  AnswerWindow& window_;
};

// The calling thread's window (each worker thread has one; so has any other thread that sends
// statements, unused there).
AnswerWindow& answers_awaited_here();

// How late this thread's wake-up timers fire, smoothed: an answer's window opens that much earlier.
Clock::duration timer_lateness_here();
void add_timer_lateness_here(Clock::duration late);

}  // namespace runtime
