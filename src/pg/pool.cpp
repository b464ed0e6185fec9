#include "pg/pool.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "metrics/metrics.hpp"
#include "pg/connect_failure.hpp"
#include "pg/connection.hpp"
#include "pg/pool_core.hpp"
#include "runtime/in_flight.hpp"
#include "runtime/parked.hpp"
#include "runtime/placement.hpp"

namespace pg {
namespace {

using Clock = Connection::Clock;
using asio::use_awaitable;

// For make bench (the pool's line on SIGUSR1): how long connections took from one statement's answer
// to sending the next one that waited, counted by the power of two of microseconds it came to.
class HandoffGaps {
 public:
  void add(Clock::duration gap) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(gap).count();
    const auto bucket = std::min<std::size_t>(
        std::bit_width(static_cast<std::uint64_t>(std::max<long>(us, 0))), counts_.size() - 1);
    counts_[bucket].fetch_add(1, std::memory_order_relaxed);
  }
  std::array<std::size_t, Pool::Stats::gap_buckets> counts() const {
    std::array<std::size_t, Pool::Stats::gap_buckets> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = counts_[i].load(std::memory_order_relaxed);
    return out;
  }

 private:
  std::array<std::atomic<std::size_t>, Pool::Stats::gap_buckets> counts_{};
};

// A job whose answer is in, its requester not yet told. A worker tells it once the next statement is on
// its way (or when there is none), so that waking the requester's thread never holds up the database.
class Handover final : public AfterSend {
 public:
  explicit Handover(HandoffGaps& gaps) : gaps_(gaps) {}

  // `job`'s answer is in, and the connection goes straight on to the next statement: the requester is
  // told once that one is on its way, and the gap until then is counted.
  void hold(Job* job) {
    job_ = job;
    since_ = Clock::now();
  }
  // Tells the requester now: what comes next is no hand-off (nothing waits, the connection moves to
  // another loop or is replaced, or the next statement failed to go out).
  void tell() {
    since_ = {};
    (*this)();
  }
  // The next statement is on its way.
  void operator()() override {
    if (since_ != Clock::time_point{}) gaps_.add(Clock::now() - std::exchange(since_, Clock::time_point{}));
    if (job_) std::exchange(job_, nullptr)->requester->complete();
  }

 private:
  HandoffGaps& gaps_;
  Job* job_ = nullptr;
  Clock::time_point since_{};
};

}  // namespace

// A connection is either idle in the pool or driven by a worker loop that takes the statements waiting
// in line, first come first served, and hands each result back to its request. A request that finds an
// idle connection takes it to its own thread and runs its statement there, so that nothing else need
// be woken; a connection that finishes a statement while others wait goes straight on to the next one
// instead of waiting for that request's thread to wake up and borrow it (for a long line, from one of
// the pool's loops when the requester's is none of them). Who waits and what is idle is PoolCore's to
// decide; which loop a connection works on is LoopChoice's (runtime/placement.hpp).
class Pool::Impl : public std::enable_shared_from_this<Pool::Impl> {
 public:
  Impl(asio::any_io_executor executor, Settings settings, PoolOptions options)
      : executor_(executor),
        settings_(std::move(settings)),
        options_(std::move(options)),
        core_(executor, options_.max_connections),
        loops_(options_.loops) {}

  asio::awaitable<Result> query(const Query& q, std::span<const Param> params);
  asio::awaitable<std::unique_ptr<Connection>> open_with_retry(Clock::time_point deadline);
  void adopt(std::unique_ptr<Connection> c) { core_.adopt(std::move(c)); }

  // Background loops hold the pool alive while they run.
  static asio::awaitable<void> upkeep(std::shared_ptr<Impl> self);
  static asio::awaitable<void> time_out_waiting(std::shared_ptr<Impl> self);
  // Runs `job` (if any) and then whatever waits in line on `conn` (none: open one), on the calling
  // coroutine's thread. `idle`: the connection sat in the pool since its last statement. `loop`: where
  // LoopChoice counts it as at work until it is idle again.
  static asio::awaitable<void> work(std::shared_ptr<Impl> self, std::unique_ptr<Connection> conn, Job* job,
                                    bool idle, std::size_t loop);
  const asio::any_io_executor& executor() const { return executor_; }
  std::size_t max_connections() const { return options_.max_connections; }
  Stats stats();
  // Closes the idle connections; busy ones follow when their work is done.
  void stop() { close_all(core_.stop()); }

 private:
  void submit(Job& job, const asio::any_io_executor& requester);
  // Takes a job that still waits for a connection out of the line and fails it as cancelled.
  void withdraw(Job& job);
  // `in_flight`: the count of the loop the connection is driven by.
  asio::awaitable<void> run(std::unique_ptr<Connection>& conn, bool& idle, Job& job, Handover& answered,
                            std::atomic<unsigned>& in_flight);
  bool expired(const Connection& c) const;
  void close(std::unique_ptr<Connection>& c) {
    c.reset();
    --open_;
  }
  void close_all(std::vector<std::unique_ptr<Connection>> connections) {
    for (auto& c : connections) close(c);
  }

  asio::any_io_executor executor_;
  const Settings settings_;
  const PoolOptions options_;
  PoolCore core_;
  runtime::LoopChoice loops_;

  std::atomic<std::size_t> open_{0}, opened_{0}, statements_{0};
  HandoffGaps gaps_;
};

asio::awaitable<Result> Pool::Impl::query(const Query& q, std::span<const Param> params) {
  Job job{&q.statement(), params, Clock::now() + options_.acquire_timeout, {}, {}, {}};
  const auto requester = co_await asio::this_coro::executor;
  // A request whose client has gone (a reset stream) leaves the line at once; a statement already at a
  // connection runs to its end, so that the connection comes back whole.
  co_await runtime::wait_in_line(
      [&](std::unique_ptr<runtime::Parked> resume) {
        job.requester = std::move(resume);
        submit(job, requester);
      },
      [this, &job] { withdraw(job); });
  if (job.error) std::rethrow_exception(job.error);
  co_return std::move(job.result);
}

void Pool::Impl::submit(Job& job, const asio::any_io_executor& requester) {
  auto admission = core_.admit(job);
  // Outside the core's lock: what is started here may run right away.
  if (admission.idle) {
    const auto loop = loops_.pick(requester, false);
    asio::co_spawn(loops_.executor(loop, requester),
                   work(shared_from_this(), std::move(admission.idle), &job, true, loop), asio::detached);
  }
  if (admission.open_one) {
    const auto loop = loops_.pick(requester, true);
    asio::co_spawn(loops_.executor(loop, requester), work(shared_from_this(), nullptr, nullptr, false, loop),
                   asio::detached);
  }
  if (admission.start_timer) asio::co_spawn(executor_, time_out_waiting(shared_from_this()), asio::detached);
}

asio::awaitable<void> Pool::Impl::work(std::shared_ptr<Impl> self, std::unique_ptr<Connection> conn, Job* job,
                                       bool idle, std::size_t loop) {
  const auto executor = co_await asio::this_coro::executor;
  if (conn) conn->rebind(executor);
  // Looked up once: the lookup takes the loop's lock, and this loop is where every statement of this
  // run goes out.
  auto& in_flight = runtime::statements_in_flight(asio::query(executor, asio::execution::context));
  Handover answered(self->gaps_);
  for (;;) {
    std::size_t behind = 0;
    if (!job) {
      const auto next = self->core_.next(conn);
      job = next.job;
      behind = next.behind;
    }
    if (!job) {
      // Nothing waits: the connection went back to the pool, or its slot did and it is closed here.
      self->loops_.done(loop);
      answered.tell();
      if (conn) self->close(conn);
      co_return;
    }
    if (behind >= self->core_.max_connections() && loop == runtime::LoopChoice::requesters_loop &&
        !self->loops_.empty()) {
      // A line this long keeps every connection going straight on for a while, and this one runs on its
      // requester's loop, which is none of the pool's: it goes on from one of those, where no HTTP
      // session's work holds up its answers. The hop is paid once for the run; a shorter line is not
      // worth it. The request just answered is told now rather than after a statement sent from there.
      answered.tell();
      const auto to = self->loops_.pick(executor, true);
      asio::co_spawn(self->loops_.executor(to, executor), work(self, std::move(conn), job, false, to),
                     asio::detached);
      co_return;
    }
    co_await self->run(conn, idle, *job, answered, in_flight);
    answered.tell();
    answered.hold(std::exchange(job, nullptr));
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
  metrics::PoolWait waiting(job.deadline - options_.acquire_timeout);
  for (int attempt = 0;;) {
    if (!conn) {
      answered.tell();  // opening a connection is no hand-off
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
    waiting.done();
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
    metrics::count(metrics::Event::pool_reconnect);
    job.error = nullptr;
  }
}

void Pool::Impl::withdraw(Job& job) {
  if (!core_.withdraw(job)) return;  // already taken up, or timed out
  job.error = std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
  job.requester->complete();
}

bool Pool::Impl::expired(const Connection& c) const {
  const auto now = Clock::now();
  return now - c.created() >= options_.max_lifetime || now - c.last_used() >= options_.idle_timeout;
}

// Fails the jobs still in line at their deadline; runs only while some are, so an idle pool keeps no
// timer.
asio::awaitable<void> Pool::Impl::time_out_waiting(std::shared_ptr<Impl> self) {
  for (;;) {
    // Cut short when a job that waits alone sets the deadline anew: either way the line is looked at.
    co_await asio::async_initiate<decltype(runtime::as_values), void(boost::system::error_code)>(
        [&](auto handler) { self->core_.wait_for_deadline(std::move(handler)); }, runtime::as_values);
    const auto expired = self->core_.take_expired(Clock::now());
    for (Job* job : expired.jobs) {
      metrics::pool_wait(self->options_.acquire_timeout);
      job->error = std::make_exception_ptr(timed_out());
      job->requester->complete();
    }
    if (expired.line_empty) co_return;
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
    self->close_all(self->core_.take_idle_if([&](const Connection& c) { return self->expired(c); }));
  }
}

Pool::Stats Pool::Impl::stats() {
  Stats stats{open_.load(), core_.idle_count(), statements_.load(), opened_.load(), gaps_.counts()};
  stats.waiting = core_.waiting_count();
  return stats;
}

struct Pool::Owner {
  // Spelled out for clang 14 (the fuzz build, make lint), which cannot make_shared an aggregate.
  explicit Owner(std::shared_ptr<Impl> impl) : impl(std::move(impl)) {}
  std::shared_ptr<Impl> impl;
  ~Owner() { impl->stop(); }
};

Pool::Pool(asio::any_io_executor executor, Settings settings, PoolOptions options)
    : owner_(
          std::make_shared<Owner>(std::make_shared<Impl>(executor, std::move(settings), std::move(options)))),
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
