#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "pg/cancel.hpp"
#include "pg/connection.hpp"
#include "pg/result.hpp"
#include "pg/statement.hpp"
#include "runtime/parked.hpp"

namespace pg {

// One statement of a request, waiting in line for a connection or at work on one. It lives in the
// requesting coroutine's frame, which stays suspended until the job is complete: whoever completes it
// (the connection with its answer, the line's timer, the deadline's watch) must have taken it out of
// the core first, under its lock, and nobody touches it after the requester is told.
struct Job {
  const Statement* statement;
  std::span<const Param> params;
  Connection::Clock::time_point deadline;
  Result result;
  std::exception_ptr error;
  std::unique_ptr<runtime::Parked> requester;
  bool ran_again = false;  // run once more after its connection broke under it (under the core's lock)
  Connection::Clock::time_point since{};  // when it came, for the metrics (only while they are on)
};

// The pool's bookkeeping, behind one mutex: the slots (connections open or being opened, at most
// `max_connections`), the idle connections, the jobs waiting in arrival order with the timer of the
// oldest, and the connections at work with their jobs. It only decides; opening connections, running
// statements and waking requesters are the caller's, done after the call returns so that nothing runs
// under the lock.
//
// A connection being opened is for the line, not for one job: a job takes the first connection that
// is free, opened or given back, so that one that works serves the line while others fail to open.
//
// Invariants, checked in debug builds after every change: no connection is idle while a job waits;
// idle connections ≤ slots ≤ max_connections; the timer runs while any job waits.
class PoolCore {
 public:
  PoolCore(const boost::asio::any_io_executor& executor, std::size_t max_connections);

  // What a job that came in gets.
  struct Admission {
    std::unique_ptr<Connection> idle;  // an idle connection to run it on; otherwise it waits in line
    bool open_one = false;             // and a slot was taken to open a connection for the line
    bool start_timer = false;          // and it is the only job in line: watch its deadline
    bool start_watch = false;          // a job is at work while nobody watches the deadlines at work
  };
  Admission admit(Job& job);

  // `conn` (open) is done with `finished`, if any. Says whether `finished` was still the connection's
  // (else it was given up at its deadline, and its requester told), and gives the next job in line to
  // the connection, with how many still wait behind it. With none, `conn` goes back idle, or, when the
  // pool stops, its slot is given back and `conn` left to the caller to close outside the lock.
  struct Next {
    Job* job = nullptr;
    std::size_t behind = 0;
    bool finished_kept = false;
    bool start_watch = false;
    // `finished` was given up on, and its statement has now ended. Its cancel request may still be on
    // its way and would end whatever the connection runs next, so the connection is not used again: no
    // job is given to it, its slot stays taken, and the caller closes it.
    std::shared_ptr<Canceller> cancelling;
  };
  Next next(std::unique_ptr<Connection>& conn, Job* finished);

  // `conn` broke under `job`; `ran`: the statement may have run. The job goes to an idle connection,
  // which the caller takes on with it, or else back to the front of the line for the next one free;
  // unless it ran once again already: then it is the caller's to fail. `conn` is at work no more; the
  // caller closes it.
  enum class Broken { given_up, again, failed };
  struct Requeued {
    Broken outcome = Broken::given_up;
    std::unique_ptr<Connection> idle;  // again, on this connection (the job is its own already)
    bool start_timer = false;
    bool start_watch = false;
  };
  Requeued requeue(Connection& conn, Job& job, bool ran);

  // A connection being opened for the line failed. Whether to try again: while jobs wait; when none
  // does, the slot is given back.
  bool keep_opening();
  // Every job in line, taken out to be failed (a connection failure no retry will mend soon).
  std::vector<Job*> take_line();

  // Takes `job` out of the line; false when it was already taken up or timed out.
  bool withdraw(Job& job);

  // Waits for the earliest deadline in line, then hands `handler` the jobs past their deadline.
  struct Expired {
    std::vector<Job*> jobs;
    bool line_empty = false;  // the timer stopped: the next job to wait alone starts it again
  };
  template <class Handler>
  void wait_for_deadline(Handler&& handler) {
    std::lock_guard lock(mutex_);
    timer_.async_wait(std::forward<Handler>(handler));
  }
  Expired take_expired(Connection::Clock::time_point now);

  // The jobs at work past their deadline, whose statement is on its way: each taken from its
  // connection, whose statement is to be ended (a Canceller made for each).
  struct Overdue {
    std::vector<Job*> jobs;
    std::vector<std::shared_ptr<Canceller>> cancels;
    bool watching = true;  // false: nothing at work, the watch ends; the next job at work starts it again
  };
  Overdue take_overdue(Connection::Clock::time_point now);

  // A connection opened outside the line (the first one) joins the pool idle, in a slot of its own.
  void adopt(std::unique_ptr<Connection> c);
  // Takes the idle connections `expired` says to close; their slots are given back.
  template <class Predicate>
  std::vector<std::unique_ptr<Connection>> take_idle_if(Predicate expired);
  // From now on no connection goes back idle; returns those that were.
  std::vector<std::unique_ptr<Connection>> stop();

  std::size_t idle_count();
  std::size_t waiting_count();
  std::size_t max_connections() const { return max_connections_; }

 private:
  void check() const;
  // Under the lock: `job` is `conn`'s now. Whether the watch of deadlines at work is to be started.
  bool give(Job& job, Connection& conn);
  // Under the lock: `conn` has no job any more; whether `job` was still its own.
  bool take_back(Connection& conn, Job* job);
  // Under the lock: `job` has joined the line; whether the line's timer is to be started.
  bool watch_line(const Job& job);

  const std::size_t max_connections_;
  std::mutex mutex_;
  std::deque<Job*> jobs_;  // arrival order (a job broken under goes back to the front)
  std::vector<std::unique_ptr<Connection>> idle_;  // last used last
  std::vector<Connection*> at_work_;               // those with a job: at most max_connections
  std::size_t slots_ = 0;
  boost::asio::steady_timer timer_;  // set to the earliest deadline in line
  Connection::Clock::time_point timer_at_{};
  bool timing_ = false;
  bool watching_ = false;
  bool stopping_ = false;
};

template <class Predicate>
std::vector<std::unique_ptr<Connection>> PoolCore::take_idle_if(Predicate expired) {
  std::vector<std::unique_ptr<Connection>> taken;
  std::lock_guard lock(mutex_);
  std::vector<std::unique_ptr<Connection>> kept;
  for (auto& c : idle_) (expired(*c) ? taken : kept).push_back(std::move(c));
  idle_ = std::move(kept);
  slots_ -= taken.size();
  check();
  return taken;
}

}  // namespace pg
