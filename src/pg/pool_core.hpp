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

#include "pg/connection.hpp"
#include "pg/result.hpp"
#include "pg/statement.hpp"
#include "runtime/parked.hpp"

namespace pg {

// One statement of a request, waiting in line for a connection. It lives in the requesting
// coroutine's frame, which stays suspended until the job is complete.
struct Job {
  const Statement* statement;
  std::span<const Param> params;
  Connection::Clock::time_point deadline;
  Result result;
  std::exception_ptr error;
  std::unique_ptr<runtime::Parked> requester;
};

// The pool's bookkeeping, behind one mutex: the slots (connections open or being opened, at most
// `max_connections`), the idle connections, and the jobs waiting in arrival order with the timer of the
// oldest. It only decides; opening connections, running statements and waking requesters are the
// caller's, done after the call returns so that nothing runs under the lock.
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
  };
  Admission admit(Job& job);

  // `conn` is free again (null: its slot is, the opening failed or the connection was closed). Returns
  // the next job in line, which keeps `conn` (a null one is opened again in the same slot), and how many
  // still wait behind it. With none, `conn` goes back idle, or its slot is given back when it is null or
  // the pool stops, `conn` then left to the caller to close outside the lock.
  struct Next {
    Job* job = nullptr;
    std::size_t behind = 0;
  };
  Next next(std::unique_ptr<Connection>& conn);

  // Takes `job` out of the line; false when it was already taken up or timed out.
  bool withdraw(Job& job);

  // Waits for the deadline of the oldest job, then hands `handler` the jobs past their deadline.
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

  const std::size_t max_connections_;
  std::mutex mutex_;
  std::deque<Job*> jobs_;  // arrival order; all wait the same timeout, so the front expires first
  std::vector<std::unique_ptr<Connection>> idle_;  // last used last
  std::size_t slots_ = 0;
  boost::asio::steady_timer timer_;
  bool timing_ = false;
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
