#include "runtime/workers.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "runtime/in_flight.hpp"
#include "runtime/placement.hpp"
#include "runtime/polling.hpp"

namespace runtime {
namespace {

namespace asio = boost::asio;

// Runs `io` for ever. After each burst of work the thread polls on only as long as it pays
// (plan_after_burst): for its statements' answers while they are due and others wait in line behind
// them, for the next job while jobs come sooner than a wake would cost, and otherwise it sleeps in the
// loop. On a virtual machine a sleep and a wake cost about as much CPU as some tens of microseconds of
// polling, and the waker an interrupt to another CPU; polling for the whole of a long statement costs a
// CPU for that long instead. An answer due later than that is slept for with a timer set for just
// before it, so that the thread is polling when it comes. Between empty polls it yields its CPU: where
// the CPUs are all taken, a thread just woken to answer a request would otherwise wait for a polling
// one's time slice to end.
void run_polling(asio::io_context& io) {
  const AnswerWindow& answers = answers_awaited_here();
  asio::steady_timer wake(io);
  Clock::time_point wake_at{};
  JobGap gap;
  bool asleep = false;
  for (;;) {
    asleep = true;
    io.run_one();
    asleep = false;
    gap.event(Clock::now());
    // Whether this burst's end holds one of the places among the workers that poll for jobs.
    bool polling_place = false, tried = false;
    for (;;) {
      if (io.poll() > 0) {
        gap.event(Clock::now());
        continue;
      }
      const auto now = Clock::now();
      gap.fell_idle(now, answers.waiting > 0);
      if (!tried && answers.waiting == 0) tried = true, polling_place = take_polling_place();
      const auto plan = plan_after_burst(now, answers, statements_in_line() > 0, gap.smoothed(),
                                         gap.idle_since(), polling_place);
      if (plan.what == PollPlan::Do::poll) {
        sched_yield();
        continue;
      }
      if (plan.what == PollPlan::Do::park_until && wake_at != plan.until) {
        wake_at = plan.until;
        wake.expires_at(wake_at);
        wake.async_wait([&wake_at, &asleep](boost::system::error_code ec) {
          if (ec) return;
          // Only a timer that woke the thread tells how late it wakes; one whose handler waited for the
          // thread's other work does not.
          const auto late = Clock::now() - std::exchange(wake_at, {});
          if (asleep) add_timer_lateness_here(late);
        });
      }
      break;
    }
    if (polling_place) give_back_polling_place();
    // A timer set for answers that all came already would only wake the thread for nothing.
    if (answers.waiting == 0 && wake_at != Clock::time_point{}) {
      wake_at = {};
      wake.cancel();
    }
  }
}

}  // namespace

Workers::Workers(unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    loops_.push_back(std::make_unique<asio::io_context>(1));
    executors_.push_back(loops_.back()->get_executor());
  }
  for (unsigned i = 0; i < count; ++i) {
    std::thread thread([&io = *loops_[i]] {
      // A worker's timers wake it just before an answer is due: the default slack of 50 µs would make
      // each one late by about that much.
      prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
      auto keep_running = asio::make_work_guard(io);
      run_polling(io);
    });
    pthread_setname_np(thread.native_handle(), ("vitae-worker-" + std::to_string(i)).c_str());
    thread.detach();  // the workers run for the life of the process
  }
}

}  // namespace runtime
