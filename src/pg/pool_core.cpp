/*
 * Decides which job gets which connection: a new job takes an idle connection or joins the line,
 * and a connection that finishes takes the front job or goes idle. Each decision is made whole
 * under one mutex, and its outcome is returned for the caller to act on once the lock is released.
 * Removing a job from the line or from its connection under that lock settles who completes it, so
 * an answer, a timeout and a withdrawal cannot claim the same job twice.
 */
#include "pg/pool_core.hpp"

#include <algorithm>
#include <cassert>

#include "runtime/in_flight.hpp"

namespace pg {

PoolCore::PoolCore(const boost::asio::any_io_executor& executor, std::size_t max_connections)
    : max_connections_(max_connections), timer_(executor) {
  // No more than max_connections entries are at work at once, so give() does not reallocate while
  // it holds the lock.
  at_work_.reserve(max_connections);
}

// Expects the mutex to be held. The conditions run one way only: timing_ may stay true over an
// empty line, as after take_line(), until the timer's handler looks again.
void PoolCore::check() const {
  assert(idle_.empty() || jobs_.empty());
  assert(idle_.size() <= slots_ && slots_ <= max_connections_);
  assert(jobs_.empty() || timing_);
  assert(at_work_.empty() || watching_);
}

bool PoolCore::give(Job& job, Connection& conn) {
  conn.at_work.job = &job;
  // While this is set, take_overdue() passes the connection over, even when the job's deadline has
  // gone by.
  conn.at_work.sending.store(true, std::memory_order_relaxed);
  at_work_.push_back(&conn);
  return !std::exchange(watching_, true);
}

bool PoolCore::take_back(Connection& conn, Job* job) {
  // A mismatch means take_overdue() has already cleared the job, so its requester belongs to
  // someone else now.
  if (!job || conn.at_work.job != job) return false;
  conn.at_work.job = nullptr;
  at_work_.erase(std::find(at_work_.begin(), at_work_.end(), &conn));
  return true;
}

// Jobs come into the line in about the order of their deadlines, but not exactly: requests read a moment
// apart reach the line in either order, and a request's later statements carry its early deadline. Setting
// the timer anew for each would wake the line's timer and sweep the line again and again; a job is let
// wait for a timer this much later than its own deadline instead.
constexpr auto k_line_slack = std::chrono::milliseconds(100);

bool PoolCore::watch_line(const Job& job) {
  // With the timer at 10.00 s, a deadline of 9.95 s leaves it alone (10.05 >= 10.00), while one of
  // 9.85 s moves it (9.95 < 10.00).
  if (timing_ && job.deadline + k_line_slack >= timer_at_) return false;
  // Cuts a wait for a later deadline short: the line is looked at again either way.
  timer_at_ = job.deadline;
  timer_.expires_at(timer_at_);
  return !std::exchange(timing_, true);
}

PoolCore::Admission PoolCore::admit(Job& job) {
  Admission a;
  std::lock_guard lock(mutex_);
  if (!idle_.empty()) {
    // Taken from the back, the connection used most recently goes out first and the others age
    // towards the idle timeout.
    a.idle = std::move(idle_.back());
    idle_.pop_back();
    a.start_watch = give(job, *a.idle);
  } else {
    jobs_.push_back(&job);
    runtime::add_statements_in_line(1);
    if (slots_ < max_connections_) {
      // Counted before the opening starts, so that jobs admitted meanwhile cannot take the pool
      // past its maximum.
      ++slots_;
      a.open_one = true;
    }
    a.start_timer = watch_line(job);
  }
  check();
  return a;
}

PoolCore::Next PoolCore::next(std::unique_ptr<Connection>& conn, Job* finished) {
  Next next;
  std::lock_guard lock(mutex_);
  next.finished_kept = take_back(*conn, finished);
  if (conn->at_work.cancelling) {
    next.cancelling = std::move(conn->at_work.cancelling);
    return next;
  }
  if (!jobs_.empty()) {
    next.job = jobs_.front();
    jobs_.pop_front();
    runtime::add_statements_in_line(-1);
    next.behind = jobs_.size();
    next.start_watch = give(*next.job, *conn);
  } else if (!stopping_) {
    // The move leaves the caller's pointer null; in the stopping branch it stays set.
    idle_.push_back(std::move(conn));
  } else {
    --slots_;
  }
  check();
  return next;
}

PoolCore::Requeued PoolCore::requeue(Connection& conn, Job& job, bool ran) {
  Requeued r;
  std::lock_guard lock(mutex_);
  if (!take_back(conn, &job)) return r;
  // Only a break after a possible run uses up the one repeat; a job that surely did not run can be
  // requeued again and again.
  if (ran && std::exchange(job.ran_again, true)) {
    r.outcome = Broken::failed;
    return r;
  }
  r.outcome = Broken::again;
  if (!idle_.empty()) {
    r.idle = std::move(idle_.back());
    idle_.pop_back();
    r.start_watch = give(job, *r.idle);
  } else {
    jobs_.push_front(&job);
    runtime::add_statements_in_line(1);
    r.start_timer = watch_line(job);
  }
  check();
  return r;
}

bool PoolCore::keep_opening() {
  std::lock_guard lock(mutex_);
  if (!jobs_.empty()) return true;
  // Given back under the same lock as the test above: a job arriving next finds the free slot and
  // asks for a connection itself.
  --slots_;
  check();
  return false;
}

std::vector<Job*> PoolCore::take_line() {
  std::lock_guard lock(mutex_);
  std::vector<Job*> taken(jobs_.begin(), jobs_.end());
  jobs_.clear();
  runtime::add_statements_in_line(-static_cast<int>(taken.size()));
  // The timer finds the line empty and stops.
  return taken;
}

bool PoolCore::withdraw(Job& job) {
  std::lock_guard lock(mutex_);
  const auto it = std::find(jobs_.begin(), jobs_.end(), &job);
  // Whoever took the job out first completes it, so the caller must leave it alone.
  if (it == jobs_.end()) return false;
  jobs_.erase(it);
  runtime::add_statements_in_line(-1);
  return true;
}

PoolCore::Expired PoolCore::take_expired(Connection::Clock::time_point now) {
  Expired e;
  std::lock_guard lock(mutex_);
  auto earliest = Connection::Clock::time_point::max();
  std::erase_if(jobs_, [&](Job* job) {
    if (job->deadline <= now) {
      e.jobs.push_back(job);
      return true;
    }
    earliest = std::min(earliest, job->deadline);
    return false;
  });
  runtime::add_statements_in_line(-static_cast<int>(e.jobs.size()));
  if (jobs_.empty()) {
    timing_ = false;
    e.line_empty = true;
  } else {
    // timing_ stays true here, so watch_line() will not ask for a new wait; the caller has to wait
    // again itself.
    timer_at_ = earliest;
    timer_.expires_at(timer_at_);
  }
  check();
  return e;
}

PoolCore::Overdue PoolCore::take_overdue(Connection::Clock::time_point now) {
  Overdue o;
  std::lock_guard lock(mutex_);
  std::erase_if(at_work_, [&](Connection* conn) {
    Job* job = conn->at_work.job;
    if (conn->at_work.sending.load(std::memory_order_acquire) || job->deadline > now) return false;
    // next() or requeue() will then find that the job is no longer this connection's.
    conn->at_work.job = nullptr;
    o.jobs.push_back(job);
    o.cancels.push_back(conn->cancel_statement());
    return true;
  });
  if (at_work_.empty()) {
    watching_ = false;
    o.watching = false;
  }
  check();
  return o;
}

// Needs a free slot and an empty line, since the connection goes straight to idle.
void PoolCore::adopt(std::unique_ptr<Connection> c) {
  std::lock_guard lock(mutex_);
  ++slots_;
  idle_.push_back(std::move(c));
  check();
}

std::vector<std::unique_ptr<Connection>> PoolCore::stop() {
  std::vector<std::unique_ptr<Connection>> idle;
  std::lock_guard lock(mutex_);
  stopping_ = true;
  idle.swap(idle_);
  // Connections at work keep their slots until next() gives them back.
  slots_ -= idle.size();
  check();
  return idle;
}

std::size_t PoolCore::idle_count() {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::size_t PoolCore::waiting_count() {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

}  // namespace pg
