#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "pg/result.hpp"
#include "pg/settings.hpp"
#include "pg/statement.hpp"
#include "pg/statement_cache.hpp"
#include "runtime/asio.hpp"
#include "runtime/polling.hpp"

namespace pg {

class Canceller;
struct Job;

// Called by Connection::execute once its statement has been written to the socket, before it waits for
// the answer: the caller can do other work (the pool tells the previous statement's requester) while
// the database runs it.
struct AfterSend {
  virtual void operator()() = 0;

 protected:
  ~AfterSend() = default;
};

// One libpq connection in non-blocking pipeline mode, every wait an Asio wait on its socket. Used by
// one statement at a time; keeps its prepared statements.
class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens a connection before `deadline`; throws ConnectFailure, or timed_out() past the deadline.
  // `connect_limit`: how long the TCP handshake may take, past which the attempt fails (network), so that
  // a caller that tries again does so with a new handshake rather than wait for a lost one.
  static asio::awaitable<std::unique_ptr<Connection>> open(
      const Settings& settings, Clock::time_point deadline,
      std::optional<std::chrono::milliseconds> connect_limit = std::nullopt);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a statement (prepared on first use, kept up to `cache_capacity` per connection). With `ping`,
  // an empty query goes first in the same write, so an idle connection is tested without a round trip
  // of its own. Throws pg::Error. Any failure other than the statement's own (a database error, a
  // result that does not fit) leaves the connection broken(): a failed read, write or socket wait
  // alike, since the connection's place in the protocol is then unknown.
  // `sent` is called once the statement is on its way (or has failed to go), before its answer is
  // awaited.
  asio::awaitable<Result> execute(const Statement& statement, std::span<const Param> params,
                                  std::size_t cache_capacity, bool ping, AfterSend& sent);

  // Moves the connection's socket waits to `executor`'s event loop; none may be pending.
  void rebind(const asio::any_io_executor& executor);

  bool broken() const { return broken_; }
  // Broken before the ping of the last execute() was answered: the connection was dead before the
  // statement reached it.
  bool stale() const { return stale_; }
  Clock::time_point created() const { return created_; }
  Clock::time_point last_used() const { return last_used_; }

  // Starts ending the statement under way from another thread (Canceller): the cancel request, and the
  // socket cut off if that does not end it. The pool's, under its lock, while the connection is at work.
  std::shared_ptr<Canceller> cancel_statement();

  // What the pool keeps of a connection at work, under its lock.
  struct AtWork {
    Job* job = nullptr;  // the statement's request, until its answer is taken or it gives up
    // Set when the job is given to the connection, cleared once its statement is on its way (the job's
    // parameters are read until then): a job is given up on only after that.
    std::atomic<bool> sending{false};
    std::shared_ptr<Canceller> cancelling;  // its job given up on, its statement being ended
  };
  AtWork at_work;

 private:
  Connection(PGconn* conn, asio::posix::stream_descriptor socket);

  asio::awaitable<Result> run(const Statement& statement, std::span<const Param> params,
                              std::size_t cache_capacity, bool ping, AfterSend& sent);
  asio::awaitable<void> send_and_flush();
  asio::awaitable<Result> next_result();
  // Waits until the socket is ready for `type`; a failed wait breaks the connection like a failed read.
  asio::awaitable<void> wait(asio::posix::descriptor_base::wait_type type);
  [[noreturn]] void fail(std::string_view what);

  PGconn* conn_;
  asio::posix::stream_descriptor socket_;
  const int fd_;  // socket_'s, which rebind() keeps
  std::shared_ptr<PGcancel> cancel_key_;
  bool broken_ = false;
  bool stale_ = false;
  Clock::time_point created_ = Clock::now();
  Clock::time_point last_used_ = created_;

  StatementCache statements_;
};

}  // namespace pg
