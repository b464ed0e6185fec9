#pragma once

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pg/error.hpp"
#include "pg/result.hpp"
#include "pg/settings.hpp"
#include "pg/statement.hpp"
#include "runtime/asio.hpp"

namespace pg {

struct PoolOptions {
  std::size_t max_connections = 5;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  // The event loops connections run their statements on, besides their requesters' own. An idle
  // connection runs a statement on its requester's loop; one opened for a waiting statement goes to one
  // of these with the fewest connections at work, so that answers do not queue behind each other on one
  // thread; one on a requester's loop that is none of these goes on from one of them once as many
  // statements wait as the pool has connections. Empty: always the requester's loop.
  std::vector<asio::any_io_executor> loops{};
};

// The shared, reference-counted pool of connections to the content database: at most
// max_connections open, handed out first come first served, each to one statement at a time.
// Copies are cheap handles to the same pool.
class Pool {
 public:
  using Clock = std::chrono::steady_clock;

  Pool(asio::any_io_executor executor, Settings settings, PoolOptions options = {});

  // Opens the first connection within `deadline`, retrying a refused connection or a server that
  // cannot take one yet; throws StartupError with the message a start-up failure prints.
  asio::awaitable<void> open_first(std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

  // Closes idle connections past the idle timeout or the lifetime, every interval, forever.
  void start_upkeep() const;

  // Runs one statement on a borrowed connection and gives the connection back before returning.
  // Throws pg::Error (kind unavailable when no connection came within the acquire timeout). Cancelled
  // (the coroutine's cancellation slot) while waiting for a connection, it leaves the line at once and
  // throws boost::system::system_error(operation_aborted).
  // Arguments are taken by value: the coroutine may outlive the caller's temporaries, this handle among
  // them (a view from until(), say), whose pool and deadline are taken at the call.
  template <class... Args>
  asio::awaitable<Result> query(Query q, Args... args) const {
    return bound_query(impl_, deadline_, q, std::move(args)...);
  }

  // query() and the rows mapped to Record (the mapper is found next to Record).
  template <class Record, class... Args>
  asio::awaitable<std::vector<Record>> fetch(Query q, Args... args) const {
    return mapped<Record>(query(q, std::move(args)...), q);
  }

  // query() and its rows appended to `out` as the JSON array of Records, written straight from the
  // result (the writer, write_rows, is found next to Record). `out` must outlive the coroutine.
  template <class Record, class... Args>
  asio::awaitable<void> append_json(std::string& out, Query q, Args... args) const {
    return written<Record>(out, query(q, std::move(args)...), q);
  }

  struct Stats {
    std::size_t open = 0;        // connections open now
    std::size_t idle = 0;        // of which idle in the pool
    std::size_t statements = 0;  // statements run since the pool was made
    std::size_t opened = 0;      // connections ever opened
    // Statements sent on a connection straight after its previous answer, because they waited: the
    // gap between that answer and the next statement going out, counted in buckets of [2^(i-1), 2^i)
    // microseconds (bucket 0: under 1 µs; the last: that much or more).
    static constexpr std::size_t gap_buckets = 12;
    std::array<std::size_t, gap_buckets> handoff_gaps{};
    std::size_t waiting = 0;  // statements waiting for a connection now
  };
  Stats stats() const;
  // The most connections it opens at once.
  std::size_t max_connections() const;

  // The same pool for the statements of one request, all of which end by `deadline`: waiting in line,
  // opening a connection or running, each is given up on then (a statement at work is cancelled on the
  // server) and fails as unavailable. A view: it must not outlive the pool it came from.
  Pool until(Clock::time_point deadline) const;

 private:
  class Impl;
  Pool() = default;

  template <class... Args>
  static asio::awaitable<Result> bound_query(Impl* impl, Clock::time_point deadline, Query q, Args... args) {
    const std::array<Param, sizeof...(Args)> params{Param(args)...};
    co_return co_await run(impl, deadline, q, params);
  }
  static asio::awaitable<Result> run(Impl* impl, Clock::time_point deadline, Query q,
                                     std::span<const Param> params);
  template <class Record>
  static asio::awaitable<std::vector<Record>> mapped(asio::awaitable<Result> pending, Query q) {
    Result result = co_await std::move(pending);
    try {
      co_return map_rows(result, std::type_identity<Record>{});
    } catch (Error& e) {
      e.set_where(q.where());
      throw;
    }
  }
  template <class Record>
  static asio::awaitable<void> written(std::string& out, asio::awaitable<Result> pending, Query q) {
    Result result = co_await std::move(pending);
    try {
      write_rows(out, result, std::type_identity<Record>{});
    } catch (Error& e) {
      e.set_where(q.where());
      throw;
    }
  }

  // Two references to the pool's state. The handles share `owner_`; the pool's own coroutines (upkeep,
  // the timeout of waiting jobs, connections at work) hold the state itself, so it lives on while they
  // run. When the last handle goes, Owner's destructor closes the idle connections and stops others
  // from going back idle; the state is freed once the last coroutine ends.
  struct Owner;
  std::shared_ptr<Owner> owner_;
  Impl* impl_ = nullptr;
  Clock::time_point deadline_{};  // none: each statement waits the pool's acquire timeout
};

// A start-up failure; what() is the description after "Error: ".
class StartupError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace pg
