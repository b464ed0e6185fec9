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
#include <mutex>
#include <string>

#include "metrics/metrics.hpp"
#include "pg/cancel.hpp"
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
// It also marks, for the watch of deadlines, when the statement of the connection's own job has gone out:
// from then on that job may be given up on at its deadline.
class Handover final : public AfterSend {
 public:
  explicit Handover(HandoffGaps& gaps) : gaps_(gaps) {}

  // The statement about to go out is `conn`'s job's.
  void sending_on(Connection* conn) { conn_ = conn; }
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
    if (job_) std::exchange(job_, nullptr)->requester->complete();
  }
  // The next statement is on its way.
  void operator()() override {
    if (conn_) std::exchange(conn_, nullptr)->at_work.sending.store(false, std::memory_order_release);
    if (since_ != Clock::time_point{}) gaps_.add(Clock::now() - std::exchange(since_, Clock::time_point{}));
    if (job_) std::exchange(job_, nullptr)->requester->complete();
  }

 private:
  HandoffGaps& gaps_;
  Connection* conn_ = nullptr;
  Job* job_ = nullptr;
  Clock::time_point since_{};
};

// A statement's answer or failure, kept by its connection's worker until it knows the job is still its
// own to complete.
struct Outcome {
  Result result;
  std::exception_ptr error;
};

// How often the deadlines of statements at work are looked at: a request given up on is answered at most
// this long after its deadline.
constexpr auto k_watch_interval = std::chrono::milliseconds(200);
// How long a statement given up on has to end once its cancel request is sent, before its connection is
// cut off.
constexpr auto k_cancel_grace = std::chrono::seconds(5);
// The longest pause between two attempts at opening a connection for the line.
constexpr auto k_open_backoff_cap = std::chrono::seconds(1);
// How long the line waits for a TCP handshake before it tries a new one: the kernel would send its next
// SYN seconds later, and a database back from a cut-off network is to be found within a second.
constexpr auto k_connect_limit = std::chrono::milliseconds(1000);
// A failed attempt tells why a statement timed out for this long.
constexpr auto k_trouble_memory = std::chrono::seconds(30);

// Why connections could not be opened of late, for the words of a timeout: the last failure, forgotten
// once one opens.
class ConnectTrouble {
 public:
  void failed(const std::string& why, ConnectFailure::Kind kind) {
    std::lock_guard lock(mutex_);
    why_ = why;
    kind_ = kind;
    at_ = Clock::now();
  }
  void opened() {
    std::lock_guard lock(mutex_);
    at_ = {};
  }
  // The error of the statements in line when a connection was refused for good (a login, TLS).
  Error refused() {
    std::lock_guard lock(mutex_);
    std::string what = "no database connection: the database refuses the service's connections (";
    what.append(why_).append(")");
    return Error(what, Error::Kind::unavailable, Error::Cause::unreachable);
  }
  // The error of a statement that waited in line until its deadline.
  Error timeout(std::size_t connections) {
    std::string what = k_pool_timed_out;
    std::lock_guard lock(mutex_);
    if (at_ == Clock::time_point{} || Clock::now() - at_ > k_trouble_memory) {
      what.append(": all ").append(std::to_string(connections));
      what.append(" connections were running statements that did not finish in time");
      return Error(what, Error::Kind::unavailable, Error::Cause::statements);
    }
    using Kind = ConnectFailure::Kind;
    const char* words = "the database cannot be reached";
    auto cause = Error::Cause::unreachable;
    if (kind_ == Kind::busy) {
      words = "the database has no connection slot free";
      cause = Error::Cause::slots_full;
    } else if (kind_ == Kind::descriptors) {
      words = "the service has no file descriptor free to connect with";
    } else if (kind_ == Kind::database || kind_ == Kind::tls) {
      words = "the database refuses the service's connections";
    }
    what.append(": ").append(words).append(" (").append(why_).append(")");
    return Error(what, Error::Kind::unavailable, cause);
  }

 private:
  std::mutex mutex_;
  std::string why_;
  ConnectFailure::Kind kind_ = ConnectFailure::Kind::network;
  Clock::time_point at_{};
};

}  // namespace

// A connection is either idle in the pool or driven by a worker loop that takes the statements waiting
// in line, first come first served, and hands each result back to its request. A request that finds an
// idle connection takes it to its own thread and runs its statement there, so that nothing else need
// be woken; a connection that finishes a statement while others wait goes straight on to the next one
// instead of waiting for that request's thread to wake up and borrow it (for a long line, from one of
// the pool's loops when the requester's is none of them). A connection is opened for the line, not for
// one statement: the first statement in line takes the first connection free, opened or given back.
// Who waits and what is idle is PoolCore's to decide; which loop a connection works on is LoopChoice's
// (runtime/placement.hpp).
//
// Every statement has its request's deadline. One waiting in line is failed at it by the line's timer;
// one at work, by a watch that looks at the connections at work a few times a second: its request is
// answered, and its statement cancelled on the server, the connection cut off if that does not end it.
class Pool::Impl : public std::enable_shared_from_this<Pool::Impl> {
 public:
  Impl(asio::any_io_executor executor, Settings settings, PoolOptions options)
      : executor_(executor),
        settings_(std::move(settings)),
        options_(std::move(options)),
        core_(executor, options_.max_connections),
        loops_(options_.loops),
        database_(settings_.host + ":" + std::to_string(settings_.port)) {}

  asio::awaitable<Result> query(const Query& q, std::span<const Param> params, Clock::time_point deadline);
  asio::awaitable<std::unique_ptr<Connection>> open_with_retry(Clock::time_point deadline);
  void adopt(std::unique_ptr<Connection> c) { core_.adopt(std::move(c)); }

  // Background loops hold the pool alive while they run.
  static asio::awaitable<void> upkeep(std::shared_ptr<Impl> self);
  static asio::awaitable<void> time_out_waiting(std::shared_ptr<Impl> self);
  static asio::awaitable<void> watch_at_work(std::shared_ptr<Impl> self);
  // Runs `job` (if any) on `conn` and then whatever waits in line, on the calling coroutine's thread;
  // without `conn`, opens one for the line first. `idle`: the connection sat in the pool since its last
  // statement. `loop`: where LoopChoice counts it as at work until it is idle again.
  static asio::awaitable<void> work(std::shared_ptr<Impl> self, std::unique_ptr<Connection> conn, Job* job,
                                    bool idle, std::size_t loop);
  const asio::any_io_executor& executor() const { return executor_; }
  std::size_t max_connections() const { return options_.max_connections; }
  const std::string& database() const { return database_; }
  Stats stats();
  // Closes the idle connections; busy ones follow when their work is done.
  void stop() { close_all(core_.stop()); }

 private:
  void submit(Job& job, const asio::any_io_executor& requester);
  // Takes a job that still waits for a connection out of the line and fails it as cancelled.
  void withdraw(Job& job);
  // Opens a connection for the line, trying again with a growing pause while statements wait; null once
  // none does (the slot is then given back).
  asio::awaitable<std::unique_ptr<Connection>> open_for_line();
  // Runs `job`'s statement on `conn`. `in_flight`: the count of the loop the connection is driven by.
  asio::awaitable<Outcome> run(Connection& conn, bool ping, Job& job, Handover& answered,
                               std::atomic<unsigned>& in_flight);
  void start(const PoolCore::Requeued& r) {
    if (r.start_timer) asio::co_spawn(executor_, time_out_waiting(shared_from_this()), asio::detached);
    watch(r.start_watch);
  }
  void watch(bool start) {
    if (start) asio::co_spawn(executor_, watch_at_work(shared_from_this()), asio::detached);
  }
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
  const std::string database_;
  ConnectTrouble trouble_;

  std::atomic<std::size_t> open_{0}, opened_{0}, statements_{0};
  HandoffGaps gaps_;
};

asio::awaitable<Result> Pool::Impl::query(const Query& q, std::span<const Param> params,
                                          Clock::time_point deadline) {
  Job job{&q.statement(), params, deadline, {}, {}, {}};
  if (deadline == Clock::time_point{} || metrics::enabled()) {
    const auto now = Clock::now();
    if (deadline == Clock::time_point{}) job.deadline = now + options_.acquire_timeout;
    if (metrics::enabled()) job.since = now;
  }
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
  watch(admission.start_watch);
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

// A job sent back by requeue() to an idle connection: the worker goes on with both (true), on its own loop.
static bool take_on(PoolCore::Requeued& r, std::unique_ptr<Connection>& conn, bool& idle,
                    const asio::any_io_executor& executor) {
  if (!r.idle) return false;
  conn = std::move(r.idle);
  conn->rebind(executor);
  idle = true;
  return true;
}

asio::awaitable<void> Pool::Impl::work(std::shared_ptr<Impl> self, std::unique_ptr<Connection> conn, Job* job,
                                       bool idle, std::size_t loop) {
  const auto executor = co_await asio::this_coro::executor;
  if (conn) conn->rebind(executor);
  // Looked up once: the lookup takes the loop's lock, and this loop is where every statement of this
  // run goes out.
  auto& in_flight = runtime::statements_in_flight(asio::query(executor, asio::execution::context));
  Handover answered(self->gaps_);
  Job* finished = nullptr;
  Outcome outcome;
  for (;;) {
    if (!conn) {
      answered.tell();  // opening a connection is no hand-off
      conn = co_await self->open_for_line();
      if (!conn) {
        self->loops_.done(loop);
        co_return;
      }
      idle = false;
    }
    std::size_t behind = 0;
    if (!job) {
      auto next = self->core_.next(conn, finished);
      if (next.cancelling) {
        // Its statement was given up on: replaced, lest the cancel request end the next one.
        next.cancelling->ended();
        finished = nullptr;
        outcome = {};
        answered.tell();
        self->close(conn);
        continue;
      }
      if (next.finished_kept) {
        finished->result = std::move(outcome.result);
        finished->error = std::move(outcome.error);
        answered.hold(finished);
      }
      finished = nullptr;
      outcome = {};
      self->watch(next.start_watch);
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
    if (self->expired(*conn)) {
      // Past its idle time or lifetime: replaced, and the job goes to the first connection free.
      auto r = self->core_.requeue(*conn, *job, false);
      self->start(r);
      answered.tell();
      self->close(conn);
      job = take_on(r, conn, idle, executor) ? job : nullptr;
      continue;
    }
    outcome = co_await self->run(*conn, std::exchange(idle, false), *job, answered, in_flight);
    answered.tell();
    if (conn->broken()) {
      // Broken under its statement: the statement (always a read-only SELECT) runs once more, on the
      // first connection free, and this one is replaced. A connection found dead by its ping never ran
      // the statement, so that does not use up the one more run.
      auto r = self->core_.requeue(*conn, *job, !conn->stale());
      self->start(r);
      if (r.outcome == PoolCore::Broken::again) {
        metrics::count(metrics::Event::pool_reconnect);
      } else if (r.outcome == PoolCore::Broken::failed) {
        job->result = std::move(outcome.result);
        job->error = std::move(outcome.error);
        job->requester->complete();
      }
      outcome = {};
      self->close(conn);
      job = take_on(r, conn, idle, executor) ? job : nullptr;
      continue;
    }
    finished = std::exchange(job, nullptr);
  }
}

asio::awaitable<Outcome> Pool::Impl::run(Connection& conn, bool ping, Job& job, Handover& answered,
                                         std::atomic<unsigned>& in_flight) {
  // The job is read only until its statement is on its way; after that it may be given up on.
  metrics::PoolWait(job.since).done();
  ++statements_;
  Outcome out;
  answered.sending_on(&conn);
  try {
    const runtime::InFlight counted(in_flight);
    out.result =
        co_await conn.execute(*job.statement, job.params, settings_.statement_cache_capacity, ping, answered);
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}

asio::awaitable<std::unique_ptr<Connection>> Pool::Impl::open_for_line() {
  auto executor = co_await asio::this_coro::executor;
  auto backoff = std::chrono::milliseconds(10);
  for (;;) {
    const auto began = Clock::now();
    try {
      auto c = co_await Connection::open(settings_, began + options_.acquire_timeout, k_connect_limit);
      ++open_;
      ++opened_;
      trouble_.opened();
      co_return c;
    } catch (const ConnectFailure& f) {
      // While serving, every failure is worth another try: a database restarting or cut off, out of
      // slots or of descriptors, comes back; the statements in line give up at their own deadlines. A
      // login or TLS refused stays refused until someone mends it: those in line hear so at once.
      trouble_.failed(f.what(), f.kind());
      if (f.kind() == ConnectFailure::Kind::database || f.kind() == ConnectFailure::Kind::tls)
        for (Job* job : core_.take_line()) {
          job->error = std::make_exception_ptr(trouble_.refused());
          job->requester->complete();
        }
    } catch (const Error&) {
      trouble_.failed("no answer to the connection attempt in time", ConnectFailure::Kind::network);
    } catch (const std::exception& e) {
      trouble_.failed(e.what(), ConnectFailure::Kind::network);
    }
    if (!core_.keep_opening()) co_return nullptr;
    // An attempt that took its time (a handshake with no answer) has waited already.
    if (const auto spent = Clock::now() - began; spent < backoff) {
      asio::steady_timer pause(executor, backoff - spent);
      co_await pause.async_wait(use_awaitable);
    }
    backoff = std::min<std::chrono::milliseconds>(backoff * 2, k_open_backoff_cap);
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
    // Cut short when a job with an earlier deadline sets the timer anew: either way the line is looked at.
    co_await asio::async_initiate<decltype(runtime::as_values), void(boost::system::error_code)>(
        [&](auto handler) { self->core_.wait_for_deadline(std::move(handler)); }, runtime::as_values);
    const auto expired = self->core_.take_expired(Clock::now());
    for (Job* job : expired.jobs) {
      metrics::PoolWait(job->since).done();
      job->error = std::make_exception_ptr(self->trouble_.timeout(self->options_.max_connections));
      job->requester->complete();
    }
    if (expired.line_empty) co_return;
  }
}

// Gives up on statements at work past their deadline: their requests are answered now, their
// statements cancelled. Runs only while some statement is at work.
asio::awaitable<void> Pool::Impl::watch_at_work(std::shared_ptr<Impl> self) {
  asio::steady_timer timer(self->executor_);
  for (;;) {
    timer.expires_after(k_watch_interval);
    co_await timer.async_wait(use_awaitable);
    auto overdue = self->core_.take_overdue(Clock::now());
    for (auto& c : overdue.cancels) Canceller::start(std::move(c), k_cancel_grace);
    for (Job* job : overdue.jobs) {
      job->error = std::make_exception_ptr(
          Error("the statement did not finish before its request's deadline: it is cancelled on the server",
                Error::Kind::unavailable, Error::Cause::statements));
      job->requester->complete();
    }
    if (!overdue.watching) co_return;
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

asio::awaitable<Result> Pool::run(Impl* impl, Clock::time_point deadline, Query q,
                                  std::span<const Param> params) {
  try {
    co_return co_await impl->query(q, params, deadline);
  } catch (Error& e) {
    e.set_where(q.where());
    e.set_database(impl->database());
    throw;
  }
}

Pool Pool::until(Clock::time_point deadline) const {
  Pool view;
  view.impl_ = impl_;
  view.deadline_ = deadline;
  return view;
}

Pool::Stats Pool::stats() const {
  return impl_->stats();
}

std::size_t Pool::max_connections() const {
  return impl_->max_connections();
}

}  // namespace pg
