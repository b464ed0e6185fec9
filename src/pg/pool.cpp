#include "pg/pool.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cassert>
#include <deque>
#include <iterator>
#include <mutex>

#include "pg/connect_failure.hpp"
#include "pg/connection.hpp"
#include "runtime/in_flight.hpp"
#include "runtime/parked.hpp"

namespace pg {
namespace {

using Clock = Connection::Clock;
using asio::use_awaitable;

// How long connections took from one statement's answer to sending the next one that waited, counted by
// the power of two of microseconds it came to.
struct HandoffGaps {
  std::array<std::atomic<std::size_t>, Pool::Stats::gap_buckets> counts{};
  void add(Clock::duration gap) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(gap).count();
    const auto bucket = std::min<std::size_t>(
        std::bit_width(static_cast<std::uint64_t>(std::max<long>(us, 0))), counts.size() - 1);
    counts[bucket].fetch_add(1, std::memory_order_relaxed);
  }
};

using runtime::park;
using runtime::Parked;

// One statement of a request, waiting in line for a connection. It lives in the requesting
// coroutine's frame, which stays suspended until the job is complete.
struct Job {
  const Statement* statement;
  std::span<const Param> params;
  Clock::time_point deadline;
  Result result;
  std::exception_ptr error;
  std::unique_ptr<Parked> requester;
};

// A job whose answer is in, its requester not yet told. A worker tells it once the next statement is on
// its way (or when there is none), so that waking the requester's thread never holds up the database.
struct Handover final : AfterSend {
  Job* job = nullptr;
  // Set when the connection went straight on from `job`'s answer to the next statement: the time the
  // answer was in, and where the gap until the next statement went out is counted.
  Clock::time_point since{};
  HandoffGaps* gaps = nullptr;
  void operator()() override {
    if (since != Clock::time_point{}) {
      gaps->add(Clock::now() - std::exchange(since, Clock::time_point{}));
    }
    if (job) std::exchange(job, nullptr)->requester->complete();
  }
};

}  // namespace

// A connection is either idle in the pool or driven by a worker loop that takes the statements waiting
// in line, first come first served, and hands each result back to its request. A request that finds an
// idle connection takes it to its own thread and runs its statement there, so that nothing else need
// be woken; a connection that finishes a statement while others wait goes straight on to the next one
// instead of waiting for that request's thread to wake up and borrow it. A connection opened because
// statements wait goes to the loop with the fewest connections at work.
class Pool::Impl : public std::enable_shared_from_this<Pool::Impl> {
 public:
  Impl(asio::any_io_executor executor, Settings settings, PoolOptions options)
      : executor_(executor),
        settings_(std::move(settings)),
        options_(std::move(options)),
        reaper_(executor),
        hosted_(options_.loops.size()) {}

  asio::awaitable<Result> query(const Query& q, std::span<const Param> params);
  asio::awaitable<std::unique_ptr<Connection>> open_with_retry(Clock::time_point deadline);
  // Puts an open connection into the pool, idle.
  void adopt(std::unique_ptr<Connection> c);

  // Background loops hold the pool alive while they run.
  static asio::awaitable<void> upkeep(std::shared_ptr<Impl> self);
  static asio::awaitable<void> reap(std::shared_ptr<Impl> self);
  // Runs `job` (if any) and then whatever waits in line on `conn` (none: open one), on the calling
  // coroutine's thread. `idle`: the connection sat in the pool since its last statement. `loop`: the
  // index in options_.loops where it is counted as at work until it is idle again (past the end: none).
  static asio::awaitable<void> work(std::shared_ptr<Impl> self, std::unique_ptr<Connection> conn, Job* job,
                                    bool idle, std::size_t loop);
  const asio::any_io_executor& executor() const { return executor_; }
  std::size_t max_connections() const { return options_.max_connections; }
  Stats stats();
  // Closes the idle connections; busy ones follow when their work is done.
  void stop();

 private:
  void submit(Job& job, const asio::any_io_executor& requester);
  // Takes a job that still waits for a connection out of the line and fails it as cancelled.
  void withdraw(Job& job);
  // Under mutex_: the loop a connection taken up for `requester` runs on, counted as at work there
  // (options_.loops.size(): the requester's own, uncounted). An idle connection stays with its requester,
  // which then needs no other thread woken; one being opened goes to a loop with the fewest at work.
  std::size_t pick_loop(const asio::any_io_executor& requester, bool opening);
  // `in_flight`: the count of the loop the connection is driven by.
  asio::awaitable<void> run(std::unique_ptr<Connection>& conn, bool& idle, Job& job, Handover& answered,
                            std::atomic<unsigned>& in_flight);
  bool expired(const Connection& c) const;
  void close(std::unique_ptr<Connection>& c) {
    c.reset();
    --open_;
  }
  // Closes connections taken out of the pool; each gives its slot back.
  void close_all(std::vector<std::unique_ptr<Connection>>& connections);

  asio::any_io_executor executor_;
  const Settings settings_;
  const PoolOptions options_;

  std::mutex mutex_;
  std::deque<Job*> jobs_;  // arrival order; all wait the same timeout, so the front expires first
  std::vector<std::unique_ptr<Connection>> idle_;  // never while jobs_ has any; last used last
  std::size_t slots_ = 0;                          // connections open or being opened, idle or at work
  asio::steady_timer reaper_;                      // touched only under mutex_
  bool reaping_ = false;
  bool stopping_ = false;
  std::vector<std::size_t> hosted_;  // connections at work on each of options_.loops

  std::atomic<std::size_t> open_{0}, opened_{0}, statements_{0};
  HandoffGaps gaps_;
};

asio::awaitable<Result> Pool::Impl::query(const Query& q, std::span<const Param> params) {
  Job job{&q.statement(), params, Clock::now() + options_.acquire_timeout, {}, {}, {}};
  const auto requester = co_await asio::this_coro::executor;
  auto token = use_awaitable;
  co_await asio::async_initiate<decltype(token), void()>(
      [&](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        job.requester = park(std::move(handler));
        // A request whose client has gone (a reset stream) leaves the line at once; a statement already
        // at a connection runs to its end, so that the connection comes back whole. Resuming this
        // coroutine clears the slot, before the job goes with its frame.
        if (slot.is_connected()) slot.assign([this, &job](asio::cancellation_type) { withdraw(job); });
        submit(job, requester);
      },
      token);
  if (job.error) std::rethrow_exception(job.error);
  co_return std::move(job.result);
}

std::size_t Pool::Impl::pick_loop(const asio::any_io_executor& requester, bool opening) {
  const auto& loops = options_.loops;
  std::size_t own = loops.size(), least = loops.size();
  for (std::size_t i = 0; i < loops.size(); ++i) {
    if (loops[i] == requester) own = i;
    if (least == loops.size() || hosted_[i] < hosted_[least]) least = i;
  }
  std::size_t loop = own;
  if (opening && (own == loops.size() || hosted_[own] > hosted_[least])) loop = least;
  if (loop < loops.size()) ++hosted_[loop];
  return loop;
}

void Pool::Impl::submit(Job& job, const asio::any_io_executor& requester) {
  std::unique_ptr<Connection> idle;
  bool open_one = false, start_reaper = false;
  std::size_t loop = 0;
  {
    std::lock_guard lock(mutex_);
    assert(idle_.empty() || jobs_.empty());
    assert(slots_ <= options_.max_connections && idle_.size() <= slots_);
    if (!idle_.empty()) {
      idle = std::move(idle_.back());
      idle_.pop_back();
      loop = pick_loop(requester, false);
    } else {
      jobs_.push_back(&job);
      if (slots_ < options_.max_connections) {
        ++slots_;
        open_one = true;
        loop = pick_loop(requester, true);
      }
      if (jobs_.size() == 1) {
        reaper_.expires_at(job.deadline);
        start_reaper = !std::exchange(reaping_, true);
      }
    }
  }
  // Outside the lock: what is started here may run right away.
  const auto& where = loop < options_.loops.size() ? options_.loops[loop] : requester;
  if (idle)
    asio::co_spawn(where, work(shared_from_this(), std::move(idle), &job, true, loop), asio::detached);
  if (open_one)
    asio::co_spawn(where, work(shared_from_this(), nullptr, nullptr, false, loop), asio::detached);
  if (start_reaper) asio::co_spawn(executor_, reap(shared_from_this()), asio::detached);
}

asio::awaitable<void> Pool::Impl::work(std::shared_ptr<Impl> self, std::unique_ptr<Connection> conn, Job* job,
                                       bool idle, std::size_t loop) {
  const auto executor = co_await asio::this_coro::executor;
  if (conn) conn->rebind(executor);
  // Looked up once: the lookup takes the loop's lock, and this loop is where every statement of this
  // run goes out.
  auto& in_flight = runtime::statements_in_flight(asio::query(executor, asio::execution::context));
  Handover answered;
  answered.gaps = &self->gaps_;
  for (;;) {
    if (!job) {
      std::unique_lock lock(self->mutex_);
      if (!self->jobs_.empty()) {
        job = self->jobs_.front();
        self->jobs_.pop_front();
      } else {
        // Nothing waits: the connection goes back to the pool, or its slot does.
        if (loop < self->hosted_.size()) --self->hosted_[loop];
        if (conn && !self->stopping_) {
          self->idle_.push_back(std::move(conn));
        } else {
          --self->slots_;
        }
        lock.unlock();
        answered.since = {};
        answered();
        if (conn) self->close(conn);
        co_return;
      }
    }
    co_await self->run(conn, idle, *job, answered, in_flight);
    answered();
    answered.job = std::exchange(job, nullptr);
    answered.since = Clock::now();
    if (conn && Clock::now() - conn->created() >= self->options_.max_lifetime) self->close(conn);
  }
}

// A connection that sat idle is tested by a ping sent with the statement; one that goes straight on
// from its last statement, or was just opened, needs none. If the connection fails either, it is
// replaced and the statement (always a read-only SELECT) runs once more on a fresh one. A connection
// found dead by its ping never ran the statement, so it does not use up that one more run.
asio::awaitable<void> Pool::Impl::run(std::unique_ptr<Connection>& conn, bool& idle, Job& job,
                                      Handover& answered, std::atomic<unsigned>& in_flight) {
  if (conn && expired(*conn)) close(conn);
  for (int attempt = 0;;) {
    if (!conn) {
      answered.since = {};  // opening a connection is no hand-off
      answered();
      idle = false;
      try {
        conn = co_await open_with_retry(job.deadline);
      } catch (const ConnectFailure& f) {
        job.error = std::make_exception_ptr(Error(f.what()));
        co_return;
      } catch (...) {
        job.error = std::current_exception();
        co_return;
      }
    }
    ++statements_;
    const bool ping = std::exchange(idle, false);
    try {
      const runtime::InFlight counted(in_flight);
      job.result = co_await conn->execute(*job.statement, job.params, settings_.statement_cache_capacity,
                                          ping, answered);
      co_return;
    } catch (...) {
      job.error = std::current_exception();
    }
    if (!conn->broken()) co_return;
    const bool ran = !conn->stale();
    close(conn);
    if (ran && ++attempt > 1) co_return;
    job.error = nullptr;
  }
}

void Pool::Impl::withdraw(Job& job) {
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find(jobs_.begin(), jobs_.end(), &job);
    if (it == jobs_.end()) return;  // already taken up, or timed out
    jobs_.erase(it);
  }
  job.error = std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
  job.requester->complete();
}

bool Pool::Impl::expired(const Connection& c) const {
  const auto now = Clock::now();
  return now - c.created() >= options_.max_lifetime || now - c.last_used() >= options_.idle_timeout;
}

void Pool::Impl::adopt(std::unique_ptr<Connection> c) {
  std::lock_guard lock(mutex_);
  ++slots_;
  idle_.push_back(std::move(c));
}

void Pool::Impl::close_all(std::vector<std::unique_ptr<Connection>>& connections) {
  for (auto& c : connections) close(c);
  std::lock_guard lock(mutex_);
  slots_ -= connections.size();
}

// Times out jobs still in line; runs only while some are, so an idle pool keeps no timer.
asio::awaitable<void> Pool::Impl::reap(std::shared_ptr<Impl> self) {
  for (;;) {
    boost::system::error_code ec;
    auto token = asio::redirect_error(use_awaitable, ec);
    co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        [&](auto handler) {
          std::lock_guard lock(self->mutex_);
          self->reaper_.async_wait(std::move(handler));
        },
        token);
    std::vector<Job*> expired;
    bool done = false;
    {
      std::lock_guard lock(self->mutex_);
      const auto now = Clock::now();
      while (!self->jobs_.empty() && self->jobs_.front()->deadline <= now) {
        expired.push_back(self->jobs_.front());
        self->jobs_.pop_front();
      }
      if (self->jobs_.empty()) {
        self->reaping_ = false;
        done = true;
      } else {
        self->reaper_.expires_at(self->jobs_.front()->deadline);
      }
    }
    for (Job* job : expired) {
      job->error = std::make_exception_ptr(timed_out());
      job->requester->complete();
    }
    if (done) co_return;
  }
}

asio::awaitable<std::unique_ptr<Connection>> Pool::Impl::open_with_retry(Clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  auto backoff = std::chrono::milliseconds(10);
  for (;;) {
    const auto cap = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()) / 5;
    try {
      auto c = co_await Connection::open(settings_, deadline);
      ++open_;
      ++opened_;
      co_return c;
    } catch (const ConnectFailure& f) {
      if (!f.retryable()) throw;
    }
    const bool last = Clock::now() + backoff >= deadline;
    asio::steady_timer pause(executor, last ? deadline - Clock::now() : Clock::duration(backoff));
    co_await pause.async_wait(use_awaitable);
    if (last) throw timed_out();
    backoff = std::min(backoff * 2, std::max(cap, std::chrono::milliseconds(1)));
  }
}

// Every interval, closes the idle connections past their idle timeout or lifetime.
asio::awaitable<void> Pool::Impl::upkeep(std::shared_ptr<Impl> self) {
  asio::steady_timer timer(self->executor_);
  for (;;) {
    timer.expires_after(std::min(self->options_.idle_timeout, self->options_.max_lifetime));
    co_await timer.async_wait(use_awaitable);
    std::vector<std::unique_ptr<Connection>> old;
    {
      std::lock_guard lock(self->mutex_);
      auto& idle = self->idle_;
      auto keep =
          std::stable_partition(idle.begin(), idle.end(), [&](const auto& c) { return !self->expired(*c); });
      std::move(keep, idle.end(), std::back_inserter(old));
      idle.erase(keep, idle.end());
    }
    self->close_all(old);
  }
}

void Pool::Impl::stop() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    idle.swap(idle_);
  }
  close_all(idle);
}

Pool::Stats Pool::Impl::stats() {
  std::lock_guard lock(mutex_);
  Stats stats{open_.load(), idle_.size(), statements_.load(), opened_.load(), {}};
  for (std::size_t i = 0; i < stats.handoff_gaps.size(); ++i) stats.handoff_gaps[i] = gaps_.counts[i].load();
  return stats;
}

struct Pool::Owner {
  std::shared_ptr<Impl> impl;
  ~Owner() { impl->stop(); }
};

Pool::Pool(asio::any_io_executor executor, Settings settings, PoolOptions options)
    : owner_(std::make_shared<Owner>(std::make_shared<Impl>(executor, std::move(settings), options))),
      impl_(owner_->impl.get()) {}

asio::awaitable<void> Pool::open_first(std::chrono::milliseconds deadline) const {
  try {
    impl_->adopt(co_await impl_->open_with_retry(Clock::now() + deadline));
  } catch (const std::exception& e) {
    throw StartupError(e.what());
  }
}

void Pool::start_upkeep() const {
  asio::co_spawn(impl_->executor(), Impl::upkeep(owner_->impl), asio::detached);
}

asio::awaitable<Result> Pool::run(Query q, std::span<const Param> params) const {
  try {
    co_return co_await impl_->query(q, params);
  } catch (Error& e) {
    e.set_where(q.where());
    throw;
  }
}

Pool::Stats Pool::stats() const {
  return impl_->stats();
}

std::size_t Pool::max_connections() const {
  return impl_->max_connections();
}

}  // namespace pg
