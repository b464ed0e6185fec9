/*
 * Decides under one mutex whether a job gets an idle connection or waits, and what a freed
 * connection does next. admit() pops an idle connection or queues the job; next() drains that
 * queue before letting a connection go idle. Jobs leave the line through next(), withdraw() or
 * take_expired(), each lowering the shared in-line count.
 */
#include "pg/pool_core.hpp"

#include <algorithm>
#include <cassert>

#include "runtime/in_flight.hpp"

namespace pg {

PoolCore::PoolCore(const boost::asio::any_io_executor& executor, std::size_t max_connections)
    : max_connections_(max_connections), timer_(executor) {}

void PoolCore::check() const {
  assert(idle_.empty() || jobs_.empty());
  assert(idle_.size() <= slots_ && slots_ <= max_connections_);
  assert(jobs_.empty() || timing_);
}

PoolCore::Admission PoolCore::admit(Job& job) {
  Admission a;
  std::lock_guard lock(mutex_);
  if (!idle_.empty()) {
    a.idle = std::move(idle_.back());
    idle_.pop_back();
  } else {
    jobs_.push_back(&job);
    runtime::add_statements_in_line(1);
    if (slots_ < max_connections_) {
      // Counted before the connection exists, so jobs admitted while it opens cannot push the pool
      // past its limit.
      ++slots_;
      a.open_one = true;
    }
    if (jobs_.size() == 1) {
      timer_.expires_at(job.deadline);
      // timing_ may still be true, since next() and withdraw() can empty the line without clearing
      // it; the coroutine already waiting then carries on and no second one starts.
      a.start_timer = !std::exchange(timing_, true);
    }
  }
  check();
  return a;
}

PoolCore::Next PoolCore::next(std::unique_ptr<Connection>& conn) {
  Next next;
  std::lock_guard lock(mutex_);
  if (!jobs_.empty()) {
    next.job = jobs_.front();
    jobs_.pop_front();
    runtime::add_statements_in_line(-1);
    next.behind = jobs_.size();
  } else if (conn && !stopping_) {
    idle_.push_back(std::move(conn));
  } else {
    --slots_;
  }
  check();
  return next;
}

bool PoolCore::withdraw(Job& job) {
  std::lock_guard lock(mutex_);
  const auto it = std::find(jobs_.begin(), jobs_.end(), &job);
  // Whoever removes a job completes it, so after false the caller must leave it alone.
  if (it == jobs_.end()) return false;
  jobs_.erase(it);
  runtime::add_statements_in_line(-1);
  return true;
}

PoolCore::Expired PoolCore::take_expired(Connection::Clock::time_point now) {
  Expired e;
  std::lock_guard lock(mutex_);
  while (!jobs_.empty() && jobs_.front()->deadline <= now) {
    e.jobs.push_back(jobs_.front());
    jobs_.pop_front();
  }
  runtime::add_statements_in_line(-static_cast<int>(e.jobs.size()));
  if (jobs_.empty()) {
    timing_ = false;
    e.line_empty = true;
  } else {
    // If next() took the job the timer was set for, this wake-up may expire nothing and only
    // re-arm for the new front.
    timer_.expires_at(jobs_.front()->deadline);
  }
  check();
  return e;
}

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
  // Busy connections keep their slots until next() finds no job for them.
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
