#include "pg/pool.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <deque>
#include <mutex>

#include "pg/connect_failure.hpp"
#include "pg/connection.hpp"

namespace pg {
namespace {

using Clock = Connection::Clock;
using asio::use_awaitable;

constexpr std::string_view k_timed_out = "pool timed out while waiting for an open connection";

// A parked acquire: the coroutine's completion handler, completed from whichever thread frees a
// permit or notices the deadline.
struct Parked {
  virtual ~Parked() = default;
  virtual void complete(bool granted) = 0;
};

template <class Handler>
struct ParkedHandler final : Parked {
  explicit ParkedHandler(Handler h) : handler(std::move(h)) {}
  void complete(bool granted) override {
    auto executor = asio::get_associated_executor(handler);
    asio::post(executor, [h = std::move(handler), granted]() mutable { h(granted); });
  }
  Handler handler;
};

struct Waiter {
  std::unique_ptr<Parked> parked;
  Clock::time_point deadline;
};

}  // namespace

class Pool::Impl : public std::enable_shared_from_this<Pool::Impl> {
 public:
  Impl(asio::any_io_executor executor, Settings settings, PoolOptions options)
      : executor_(executor),
        settings_(std::move(settings)),
        options_(options),
        permits_(options.max_connections),
        reaper_(executor) {}

  asio::awaitable<Result> query(const Query& q, std::span<const Param> params);
  asio::awaitable<std::unique_ptr<Connection>> open_with_retry(Clock::time_point deadline);
  void add_idle(std::unique_ptr<Connection> c);
  // Background loops hold the pool alive while they run.
  static asio::awaitable<void> upkeep(std::shared_ptr<Impl> self);
  static asio::awaitable<void> reap(std::shared_ptr<Impl> self);
  const asio::any_io_executor& executor() const { return executor_; }
  Stats stats();

 private:
  asio::awaitable<void> acquire_permit(Clock::time_point deadline);
  void release_permit();
  std::unique_ptr<Connection> take_idle();
  void closed() { --open_; }
  bool expired(const Connection& c) const;

  asio::any_io_executor executor_;
  const Settings settings_;
  const PoolOptions options_;

  std::mutex mutex_;
  std::size_t permits_;
  std::deque<Waiter> waiters_;  // arrival order; all wait the same timeout, so the front expires first
  std::vector<std::unique_ptr<Connection>> idle_;
  asio::steady_timer reaper_;  // touched only under mutex_
  bool reaping_ = false;

  std::atomic<std::size_t> open_{0}, opened_{0}, statements_{0};
};

asio::awaitable<void> Pool::Impl::acquire_permit(Clock::time_point deadline) {
  {
    std::lock_guard lock(mutex_);
    if (permits_ > 0 && waiters_.empty()) {
      --permits_;
      co_return;
    }
  }
  auto token = use_awaitable;
  bool granted = co_await asio::async_initiate<decltype(token), void(bool)>(
      [this, deadline](auto handler) {
        bool start_reaper = false;
        {
          std::lock_guard lock(mutex_);
          if (permits_ > 0 && waiters_.empty()) {
            --permits_;
            ParkedHandler<decltype(handler)>(std::move(handler)).complete(true);
            return;
          }
          waiters_.push_back({std::make_unique<ParkedHandler<decltype(handler)>>(std::move(handler)), deadline});
          if (waiters_.size() == 1) {
            reaper_.expires_at(deadline);
            start_reaper = !std::exchange(reaping_, true);
          }
        }
        // Outside the lock: the reaper may start running right here.
        if (start_reaper) asio::co_spawn(executor_, reap(shared_from_this()), asio::detached);
      },
      token);
  if (!granted) throw Error(std::string(k_timed_out), Error::Kind::unavailable);
}

void Pool::Impl::release_permit() {
  std::unique_ptr<Parked> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      ++permits_;
      return;
    }
    next = std::move(waiters_.front().parked);
    waiters_.pop_front();
  }
  next->complete(true);
}

// Times out parked acquires; runs only while some are parked, so an idle pool keeps no timer.
asio::awaitable<void> Pool::Impl::reap(std::shared_ptr<Impl> self) {
  auto& mutex_ = self->mutex_;
  auto& reaper_ = self->reaper_;
  auto& waiters_ = self->waiters_;
  for (;;) {
    boost::system::error_code ec;
    auto token = asio::redirect_error(use_awaitable, ec);
    co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        [&](auto handler) {
          std::lock_guard lock(mutex_);
          reaper_.async_wait(std::move(handler));
        },
        token);
    std::vector<std::unique_ptr<Parked>> expired;
    {
      std::lock_guard lock(mutex_);
      const auto now = Clock::now();
      while (!waiters_.empty() && waiters_.front().deadline <= now) {
        expired.push_back(std::move(waiters_.front().parked));
        waiters_.pop_front();
      }
      if (waiters_.empty()) {
        self->reaping_ = false;
        for (auto& e : expired) e->complete(false);
        co_return;
      }
      reaper_.expires_at(waiters_.front().deadline);
    }
    for (auto& e : expired) e->complete(false);
  }
}

std::unique_ptr<Connection> Pool::Impl::take_idle() {
  std::lock_guard lock(mutex_);
  if (idle_.empty()) return nullptr;
  auto c = std::move(idle_.back());
  idle_.pop_back();
  return c;
}

void Pool::Impl::add_idle(std::unique_ptr<Connection> c) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(c));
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
    } catch (const Connection::Timeout&) {
      throw Error(std::string(k_timed_out), Error::Kind::unavailable);
    }
    const bool last = Clock::now() + backoff >= deadline;
    asio::steady_timer pause(executor, last ? deadline - Clock::now() : Clock::duration(backoff));
    co_await pause.async_wait(use_awaitable);
    if (last) throw Error(std::string(k_timed_out), Error::Kind::unavailable);
    backoff = std::min(backoff * 2, std::max(cap, std::chrono::milliseconds(1)));
  }
}

asio::awaitable<Result> Pool::Impl::query(const Query& q, std::span<const Param> params) {
  const auto deadline = Clock::now() + options_.acquire_timeout;
  co_await acquire_permit(deadline);
  struct PermitGuard {
    Impl* pool;
    ~PermitGuard() { pool->release_permit(); }
  } permit{this};

  // An idle connection is tested by a ping sent with the statement. If the connection fails either,
  // it is replaced and the statement (always a read-only SELECT) runs once more on a fresh one.
  std::unique_ptr<Connection> conn;
  while ((conn = take_idle()) && expired(*conn)) {
    conn.reset();
    closed();
  }
  bool fresh = !conn;
  for (int attempt = 0;; ++attempt) {
    if (!conn) {
      try {
        conn = co_await open_with_retry(deadline);
      } catch (const ConnectFailure& f) {
        throw Error(f.what());
      }
    }
    ++statements_;
    bool retry = false;
    try {
      Result r = co_await conn->execute(q.statement(), params, settings_.statement_cache_capacity, !fresh);
      add_idle(std::move(conn));
      co_return r;
    } catch (...) {
      if (!conn->broken()) {
        add_idle(std::move(conn));
        throw;
      }
      conn.reset();
      closed();
      if (attempt > 0) throw;
      retry = true;
    }
    if (retry) fresh = true;
  }
}

bool Pool::Impl::expired(const Connection& c) const {
  const auto now = Clock::now();
  return now - c.created() >= options_.max_lifetime || now - c.last_used() >= options_.idle_timeout;
}

asio::awaitable<void> Pool::Impl::upkeep(std::shared_ptr<Impl> self) {
  auto& options_ = self->options_;
  asio::steady_timer timer(self->executor_);
  for (;;) {
    timer.expires_after(std::min(options_.idle_timeout, options_.max_lifetime));
    co_await timer.async_wait(use_awaitable);
    std::vector<std::unique_ptr<Connection>> stale;
    {
      std::lock_guard lock(self->mutex_);
      std::erase_if(self->idle_, [&](std::unique_ptr<Connection>& c) {
        if (!self->expired(*c)) return false;
        stale.push_back(std::move(c));
        return true;
      });
    }
    self->open_ -= stale.size();
  }
}

Pool::Stats Pool::Impl::stats() {
  std::lock_guard lock(mutex_);
  return {open_.load(), idle_.size(), statements_.load(), opened_.load()};
}

Param::Param(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  int_ = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}

Pool::Pool(asio::any_io_executor executor, Settings settings, PoolOptions options)
    : impl_(std::make_shared<Impl>(executor, std::move(settings), options)) {}

asio::awaitable<void> Pool::open_first(std::chrono::milliseconds deadline) const {
  try {
    impl_->add_idle(co_await impl_->open_with_retry(Clock::now() + deadline));
  } catch (const std::exception& e) {
    throw StartupError(e.what());
  }
}

void Pool::start_upkeep() const {
  asio::co_spawn(impl_->executor(), Impl::upkeep(impl_), asio::detached);
}

asio::awaitable<Result> Pool::run(Query q, std::span<const Param> params) const {
  try {
    co_return co_await impl_->query(q, params);
  } catch (Error& e) {
    e.set_where(q.where());
    throw;
  }
}

Pool::Stats Pool::stats() const { return impl_->stats(); }

}  // namespace pg
