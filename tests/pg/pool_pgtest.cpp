#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

#include "pg/pool.hpp"
#include "runtime/in_flight.hpp"
#include "support/database.hpp"
#include "support/run.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr pg::Statement k_echo{"SELECT $1::int4"};
constexpr pg::Statement k_backend{"SELECT pg_backend_pid()"};
constexpr pg::Statement k_wait_for_lock{"SELECT pg_advisory_lock_shared(7)::text, $1::int4"};
constexpr pg::Statement k_missing{"SELECT * FROM public.missing_table"};
constexpr pg::Statement k_prepared_count{"SELECT count(*)::int4 FROM pg_prepared_statements"};

std::int32_t int_at(const pg::Result& r, int row = 0, int column = 0) {
  auto v = r.value(row, column);
  EXPECT_EQ(v.size(), 4u);
  std::uint32_t u = 0;
  for (unsigned char c : v) u = u << 8 | c;
  return static_cast<std::int32_t>(u);
}

// A session outside the pool that holds an advisory lock, so pool statements can be held up on it.
class LockHolder {
 public:
  explicit LockHolder(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    exec("SELECT pg_advisory_lock(7)");
  }
  ~LockHolder() { PQfinish(conn_); }
  void release() { exec("SELECT pg_advisory_unlock(7)"); }
  void exec(const char* sql) { PQclear(PQexec(conn_, sql)); }

 private:
  PGconn* conn_;
};

// Runs one loop alone until `until()` holds (at most 1000 turns of 10 ms), so that a test driving its
// loops one at a time sees which one a connection works on.
template <class Until>
void drive(asio::io_context& loop, Until until) {
  for (int i = 0; i < 1000 && !until(); ++i) {
    loop.run_one_for(10ms);
    loop.restart();
  }
}

// A query's completion that counts it answered, and fails the test on an error.
auto counting(int& done) {
  return [&done](std::exception_ptr e, pg::Result) {
    EXPECT_FALSE(e);
    ++done;
  };
}

class PoolTest : public ::testing::Test {
 protected:
  pg::Pool make_pool(pg::PoolOptions options = {}, pg::Settings settings = {}) {
    if (settings.host.empty()) settings = pg::parse_settings(db_.url());
    return pg::Pool(io_.get_executor(), std::move(settings), std::move(options));
  }

  // A role of this test's own (roles are the cluster's) that may hold one connection at a time.
  std::string one_slot_role() const {
    const std::string role = "one_slot_" + db_.name();
    db_.exec("DROP ROLE IF EXISTS " + role + "; CREATE ROLE " + role +
             " LOGIN PASSWORD 'p' CONNECTION LIMIT 1");
    return role;
  }

  test::TestDatabase db_;
  asio::io_context io_;
};

TEST_F(PoolTest, RunsStatementsWithBoundParametersAndReusesTheConnection) {
  auto pool = make_pool();
  test::run(io_, [&]() -> asio::awaitable<void> {
    for (std::int32_t v : {0, -1, 2147483647, -2147483647 - 1}) {
      auto r = co_await pool.query(k_echo, v);
      EXPECT_EQ(int_at(r), v);
    }
  }());
  EXPECT_EQ(pool.stats().opened, 1u);
  EXPECT_EQ(pool.stats().statements, 4u);
  EXPECT_EQ(pool.stats().idle, 1u);
}

TEST_F(PoolTest, DatabaseErrorCarriesSqlstateAndLeavesTheConnectionUsable) {
  auto pool = make_pool();
  test::run(io_, [&]() -> asio::awaitable<void> {
    auto before = int_at(co_await pool.query(k_backend));
    try {
      co_await pool.query(k_missing);
      ADD_FAILURE() << "no error";
    } catch (const pg::Error& e) {
      EXPECT_EQ(e.kind(), pg::Error::Kind::failed);
      EXPECT_NE(std::string(e.what()).find("42P01"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("missing_table"), std::string::npos) << e.what();
      EXPECT_STREQ(e.where().file_name(), __FILE__);
    }
    EXPECT_EQ(int_at(co_await pool.query(k_backend)), before);
  }());
}

TEST_F(PoolTest, KilledIdleBackendIsReplacedTransparently) {
  auto pool = make_pool();
  test::run(io_, [&]() -> asio::awaitable<void> {
    auto first = int_at(co_await pool.query(k_backend));
    db_.exec("SELECT pg_terminate_backend(" + std::to_string(first) + ")");
    std::this_thread::sleep_for(100ms);
    auto second = int_at(co_await pool.query(k_backend));
    EXPECT_NE(first, second);
  }());
  EXPECT_EQ(pool.stats().opened, 2u);
  EXPECT_EQ(pool.stats().open, 1u);
}

// Shuts down, from this side, the sockets of this process connected to the database from `port`.
void shut_down_local_socket(int port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET &&
        ntohs(local.sin_port) == port)
      ::shutdown(fd, SHUT_RDWR);
  }
}

TEST_F(PoolTest, ConnectionLostDuringAStatementIsReplacedAndTheStatementRunsOnceMore) {
  constexpr pg::Statement k_slow{"SELECT pg_backend_pid(), pg_sleep(0.3)::text"};
  constexpr std::string_view k_running =
      "FROM pg_stat_activity WHERE query LIKE '%pg_sleep(0.3)%' AND pid <> pg_backend_pid()";
  constexpr pg::Statement k_nap{"SELECT pg_sleep(0.05)::text"};
  struct Case {
    const char* name;
    bool idle_one_dead_first;  // an idle connection found dead by its ping does not use up the one more run
    bool from_this_side;       // the socket fails here rather than the server ending the session
    bool idle_one_beside;      // a sound idle connection takes the statement at once, none is opened
  };
  const Case cases[] = {
      {"backend terminated", false, false, false},
      {"backend terminated, idle connection killed first", true, false, false},
      {"socket shut down here", false, true, false},
      {"backend terminated, an idle connection beside it", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = make_pool();
    if (c.idle_one_beside) {
      int done = 0;
      for (int i = 0; i < 2; ++i) asio::co_spawn(io_, pool.query(k_nap), counting(done));
      drive(io_, [&] { return done == 2; });
      ASSERT_EQ(pool.stats().idle, 2u);
    }
    if (c.idle_one_dead_first) {
      test::run(io_, [&]() -> asio::awaitable<void> {
        db_.exec("SELECT pg_terminate_backend(" + std::to_string(int_at(co_await pool.query(k_backend))) +
                 ")");
      }());
      std::this_thread::sleep_for(100ms);
    }
    std::thread killer([&] {
      std::this_thread::sleep_for(100ms);
      if (c.from_this_side)
        shut_down_local_socket(std::stoi(db_.scalar("SELECT client_port " + std::string(k_running))));
      else
        db_.exec("SELECT pg_terminate_backend(pid) " + std::string(k_running));
    });
    test::run(io_, [&]() -> asio::awaitable<void> {
      try {
        EXPECT_EQ((co_await pool.query(k_slow)).rows(), 1);
        // The next request finds a sound connection: the lost one was not given back.
        EXPECT_EQ((co_await pool.query(k_echo, 7)).rows(), 1);
      } catch (const pg::Error& e) {
        ADD_FAILURE() << e.what();
      }
    }());
    killer.join();
    EXPECT_EQ(pool.stats().opened, c.idle_one_dead_first ? 3u : 2u);
    EXPECT_EQ(pool.stats().statements, c.idle_one_dead_first || c.idle_one_beside ? 5u : 3u);
    EXPECT_EQ(pool.stats().open, 1u);
  }
}

TEST_F(PoolTest, WaitersAreServedInArrivalOrder) {
  auto pool = make_pool({.max_connections = 1});
  LockHolder lock(db_.url());
  std::vector<int> order;
  int done = 0;
  asio::co_spawn(io_, pool.query(k_wait_for_lock, -1), [&](std::exception_ptr, pg::Result) { ++done; });
  for (int i = 0; i < 10; ++i) {
    asio::co_spawn(io_, pool.query(k_echo, i), [&](std::exception_ptr e, pg::Result r) {
      if (!e) order.push_back(int_at(r));
      ++done;
    });
  }
  // Let every request park behind the held connection before the lock goes.
  for (int i = 0; i < 50; ++i) io_.poll();
  std::this_thread::sleep_for(50ms);
  io_.poll();
  EXPECT_TRUE(order.empty());
  lock.release();
  test::run(io_, [&]() -> asio::awaitable<void> {
    while (done < 11) {
      asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
      co_await t.async_wait(asio::use_awaitable);
    }
  }());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(PoolTest, WaitersOnSeveralEventLoopsShareOneConnectionInArrivalOrder) {
  // As in the service: one thread per event loop. Requests from both loops wait in one line for the one
  // connection, and each is answered on its own loop.
  constexpr pg::Statement k_numbered{"SELECT $1::int4, nextval('served')::int4"};
  db_.exec("CREATE SEQUENCE served");
  std::array<asio::io_context, 2> loops;  // outlive the pool, whose idle connection waits on one
  auto pool = make_pool({.max_connections = 1});
  LockHolder lock(db_.url());
  std::mutex mutex;
  std::map<int, int> request_by_turn;
  std::atomic<int> done{0};
  asio::co_spawn(loops[0], pool.query(k_wait_for_lock, -1), [&](std::exception_ptr, pg::Result) { ++done; });
  for (int i = 0; i < 20; ++i) {
    auto& loop = loops[static_cast<std::size_t>(i % 2)];
    asio::co_spawn(loop, pool.query(k_numbered, i),
                   [&, i, thread = &loop](std::exception_ptr e, pg::Result r) {
                     EXPECT_FALSE(e);
                     EXPECT_TRUE(thread->get_executor().running_in_this_thread());
                     if (!e) {
                       EXPECT_EQ(int_at(r), i);
                       std::lock_guard lock(mutex);
                       request_by_turn[int_at(r, 0, 1)] = i;
                     }
                     ++done;
                   });
    // Submitted one by one, so that arrival order is the order of i.
    loop.poll();
  }
  std::vector<std::thread> threads;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& loop : loops) {
    guards.push_back(asio::make_work_guard(loop));
    threads.emplace_back([&loop] { loop.run(); });
  }
  std::this_thread::sleep_for(50ms);
  lock.release();
  for (int i = 0; i < 1000 && done < 21; ++i) std::this_thread::sleep_for(10ms);
  for (auto& loop : loops) loop.stop();
  for (auto& t : threads) t.join();
  EXPECT_EQ(done, 21);
  std::vector<int> served;
  for (const auto& [turn, request] : request_by_turn) served.push_back(request);
  std::vector<int> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(served, expected);
  const auto stats = pool.stats();
  EXPECT_EQ(stats.opened, 1u);
  // All twenty waited in line, so each went out straight after the answer before it: twenty hand-offs.
  EXPECT_EQ(std::accumulate(stats.handoff_gaps.begin(), stats.handoff_gaps.end(), std::size_t{0}), 20u);
}

TEST_F(PoolTest, AConnectionOpenedForALineGoesToAnotherLoopAndAnIdleOneToItsRequester) {
  // Loops are driven one at a time here, so where each connection runs shows in what completes.
  std::array<asio::io_context, 2> loops;
  auto pool = make_pool({.max_connections = 2, .loops = {loops[0].get_executor(), loops[1].get_executor()}});
  int done = 0;
  const auto count = counting(done);
  // Both statements come from loop 0 at once. The first connection opens there and is held up on the
  // lock; the one opened for the second statement runs on loop 1, so only loop 1 can start it. Answers
  // still reach their requester on loop 0.
  LockHolder lock(db_.url());
  asio::co_spawn(loops[0], pool.query(k_wait_for_lock, 1), count);
  asio::co_spawn(loops[0], pool.query(k_echo, 2), count);
  drive(loops[0], [&] { return pool.stats().statements == 1; });
  // Time enough for a second connection on loop 0, had it gone there, to open and start its statement.
  const auto until = std::chrono::steady_clock::now() + 300ms;
  drive(loops[0], [&] { return pool.stats().statements == 2 || std::chrono::steady_clock::now() > until; });
  EXPECT_EQ(pool.stats().statements, 1u);
  drive(loops[1], [&] { return pool.stats().idle == 1; });
  EXPECT_EQ(pool.stats().statements, 2u);
  drive(loops[0], [&] { return done == 1; });
  EXPECT_EQ(done, 1);
  lock.release();
  drive(loops[0], [&] { return done == 2 && pool.stats().idle == 2; });
  EXPECT_EQ(done, 2);
  // Idle connections go to their requester's loop, even to one that hosts another connection already.
  asio::co_spawn(loops[0], pool.query(k_echo, 3), count);
  asio::co_spawn(loops[0], pool.query(k_echo, 4), count);
  drive(loops[0], [&] { return done == 4; });
  EXPECT_EQ(done, 4);
  EXPECT_EQ(pool.stats().opened, 2u);
}

TEST_F(PoolTest, AConnectionOnARequestersLoopOutsideThePoolsMovesToOneOfThemOnlyForALongLine) {
  // Loop 0 is a requester's only, loop 1 the pool's; they are driven one at a time, as above.
  std::array<asio::io_context, 2> loops;
  auto pool = make_pool({.max_connections = 1, .loops = {loops[1].get_executor()}});
  int done = 0;
  const auto count = counting(done);
  auto statements = [&] { return pool.stats().statements; };
  // Opened for a statement that waits, the connection works on the pool's loop, then idles.
  asio::co_spawn(loops[0], pool.query(k_echo, 1), count);
  loops[0].poll();
  drive(loops[1], [&] { return pool.stats().idle == 1; });
  drive(loops[0], [&] { return done == 1; });
  ASSERT_EQ(done, 1);
  // Taken up idle, it runs on its requester's loop, and the statement that came with the first waits
  // in line. With none behind that one, it goes on from there.
  asio::co_spawn(loops[0], pool.query(k_echo, 2), count);
  asio::co_spawn(loops[0], pool.query(k_echo, 3), count);
  drive(loops[0], [&] { return done == 3; });
  EXPECT_EQ(done, 3);
  // With one more behind, as many as the pool has connections, the rest go out from the pool's loop
  // alone, and their answers still come back to loop 0.
  for (int i = 4; i <= 6; ++i) asio::co_spawn(loops[0], pool.query(k_echo, i), count);
  drive(loops[0], [&] { return done == 4; });
  const auto until = std::chrono::steady_clock::now() + 300ms;
  drive(loops[0], [&] { return statements() == 5 || std::chrono::steady_clock::now() > until; });
  EXPECT_EQ(statements(), 4u);
  drive(loops[1], [&] { return pool.stats().idle == 1; });
  EXPECT_EQ(statements(), 6u);
  drive(loops[0], [&] { return done == 6; });
  EXPECT_EQ(done, 6);
  EXPECT_EQ(pool.stats().opened, 1u);
}

// A worker whose loop sent a statement keeps polling for its answer, so the count must fall back to zero
// once the answer is in, or the statement has failed; one left behind would keep a thread polling.
TEST_F(PoolTest, AStatementIsInFlightOnItsLoopUntilItsAnswerIsIn) {
  auto pool = make_pool();
  LockHolder lock(db_.url());
  const auto& in_flight = runtime::statements_in_flight(io_);
  unsigned held = 0, held_loops = 0;
  test::run(io_, [&]() -> asio::awaitable<void> {
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          asio::steady_timer t(io_, 200ms);
          co_await t.async_wait(asio::use_awaitable);
          held = in_flight;
          held_loops = runtime::loops_with_statements_in_flight();
          lock.release();
        },
        asio::detached);
    co_await pool.query(k_wait_for_lock, 1);
    EXPECT_EQ(in_flight, 0u);
    try {
      co_await pool.query(k_missing);
      ADD_FAILURE() << "no error";
    } catch (const pg::Error&) {
    }
  }());
  EXPECT_EQ(held, 1u);
  EXPECT_EQ(held_loops, 1u);
  EXPECT_EQ(in_flight, 0u);
  EXPECT_EQ(runtime::loops_with_statements_in_flight(), 0u);
}

TEST_F(PoolTest, NeverOpensMoreThanTheMaximumUnderConcurrentLoad) {
  // Many threads, each query on a strand of its own: the pool holds up under any callers' executors.
  auto pool = make_pool();
  LockHolder lock(db_.url());
  std::atomic<int> ok{0};
  std::atomic<std::size_t> peak{0};
  for (int i = 0; i < 40; ++i) {
    asio::co_spawn(asio::make_strand(io_), pool.query(k_wait_for_lock, i),
                   [&](std::exception_ptr e, pg::Result) { ok += !e; });
  }
  std::vector<std::thread> threads;
  auto guard = asio::make_work_guard(io_);
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io_.run(); });
  // Every connection the pool may open ends up held on the lock, and no more.
  const std::string waiting_on_lock =
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'";
  for (int i = 0; i < 1000 && db_.scalar(waiting_on_lock) != "5"; ++i) {
    peak = std::max(peak.load(), pool.stats().open);
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(db_.scalar(waiting_on_lock), "5");
  lock.release();
  for (int i = 0; i < 2000 && ok < 40; ++i) {
    peak = std::max(peak.load(), pool.stats().open);
    std::this_thread::sleep_for(10ms);
  }
  io_.stop();
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 40);
  EXPECT_LE(peak, 5u);
  EXPECT_EQ(pool.stats().opened, 5u);
}

TEST_F(PoolTest, AcquireGivesUpAfterTheTimeoutAsUnavailable) {
  auto pool = make_pool({.max_connections = 1, .acquire_timeout = 300ms});
  LockHolder lock(db_.url());
  bool held_done = false;
  // Held up with a deadline of its own, well past the other's.
  asio::co_spawn(io_, pool.until(std::chrono::steady_clock::now() + 20s).query(k_wait_for_lock, 0),
                 [&](std::exception_ptr, pg::Result) { held_done = true; });
  test::run(io_, [&]() -> asio::awaitable<void> {
    const auto start = std::chrono::steady_clock::now();
    try {
      co_await pool.query(k_echo, 1);
      ADD_FAILURE() << "no timeout";
    } catch (const pg::Error& e) {
      EXPECT_EQ(e.kind(), pg::Error::Kind::unavailable);
      EXPECT_EQ(e.cause(), pg::Error::Cause::statements);
      EXPECT_STREQ(e.what(),
                   "pool timed out while waiting for an open connection: all 1 connections were running "
                   "statements that did not finish in time");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  }());
  lock.release();
  test::run(io_, [&]() -> asio::awaitable<void> {
    // The held statement finishes and its connection serves the next request.
    while (!held_done) {
      asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    EXPECT_EQ(int_at(co_await pool.query(k_echo, 2)), 2);
  }());
}

// A statement at work past its request's deadline is given up on: its request hears of it within a
// moment of the deadline, and the statement is cancelled on the server while the lock still holds. Its
// connection is replaced (a cancel request late on its way would end the next statement), and the next
// statement is served at once.
TEST_F(PoolTest, AStatementPastItsDeadlineIsAnsweredThenAndCancelledOnTheServer) {
  auto pool = make_pool({.max_connections = 1});
  test::run(io_, [&]() -> asio::awaitable<void> { co_await pool.query(k_echo, 0); }());
  LockHolder lock(db_.url());
  test::run(io_, [&]() -> asio::awaitable<void> {
    const auto start = std::chrono::steady_clock::now();
    try {
      co_await pool.until(start + 300ms).query(k_wait_for_lock, 1);
      ADD_FAILURE() << "no deadline";
    } catch (const pg::Error& e) {
      EXPECT_EQ(e.kind(), pg::Error::Kind::unavailable);
      EXPECT_EQ(e.cause(), pg::Error::Cause::statements);
      EXPECT_NE(std::string(e.what()).find("cancelled on the server"), std::string::npos) << e.what();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 1300ms);
    const std::string waiting =
        "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = '" + db_.name() +
        "'";
    for (int i = 0; i < 40 && db_.scalar(waiting) != "0"; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(db_.scalar(waiting), "0");
    EXPECT_EQ(int_at(co_await pool.until(std::chrono::steady_clock::now() + 5s).query(k_echo, 2)), 2);
  }());
  EXPECT_EQ(pool.stats().opened, 2u);
}

// Why statements time out in line, in the words and the cause an operator acts on.
TEST_F(PoolTest, ALineTimeoutSaysWhyNoConnectionCame) {
  const std::string role = one_slot_role();
  const auto& sandbox = test::sandbox();
  auto one_slot =
      pg::parse_settings("postgres://" + role + ":p@127.0.0.1:" + sandbox["PGPORT"] + "/" + db_.name());
  struct Case {
    const char* name;
    pg::Settings settings;
    bool hold_one;  // a connection held up by a lock before the statement comes
    pg::Error::Cause cause;
    const char* words;
  };
  const Case cases[] = {
      {"nothing listens", pg::parse_settings("postgres://u:p@127.0.0.1:1/x"), false,
       pg::Error::Cause::unreachable, "the database cannot be reached (error communicating with database: "},
      {"no slot for a second connection", one_slot, true, pg::Error::Cause::slots_full,
       "the database has no connection slot free (error returned from database: too many connections for "
       "role \""},
      {"every connection held up", pg::parse_settings(db_.url()), true, pg::Error::Cause::statements,
       "all 2 connections were running statements that did not finish in time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    pg::Pool pool(io.get_executor(), c.settings, {.max_connections = 2, .acquire_timeout = 20s});
    std::optional<LockHolder> lock;
    int held = 0;
    if (c.hold_one) {
      lock.emplace(db_.url());
      for (int i = 0; i < (c.cause == pg::Error::Cause::statements ? 2 : 1); ++i)
        asio::co_spawn(io, pool.query(k_wait_for_lock, i), [&](std::exception_ptr, pg::Result) { ++held; });
    }
    test::run(io, [&]() -> asio::awaitable<void> {
      try {
        co_await pool.until(std::chrono::steady_clock::now() + 1s).query(k_echo, 1);
        ADD_FAILURE() << "no timeout";
      } catch (const pg::Error& e) {
        EXPECT_EQ(e.cause(), c.cause);
        EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
      }
    }());
    lock.reset();
    drive(io, [&] { return held == (c.cause == pg::Error::Cause::statements ? 2 : c.hold_one ? 1 : 0); });
  }
}

// With the database allowing one connection, the pool's attempts at more fail, again and again, while
// the one it has serves everyone: a statement takes the first connection free, not the attempt it
// started.
TEST_F(PoolTest, AStatementTakesTheFirstConnectionFreeNotTheAttemptItStarted) {
  const std::string role = one_slot_role();
  const auto& sandbox = test::sandbox();
  auto pool = make_pool(
      {.max_connections = 5},
      pg::parse_settings("postgres://" + role + ":p@127.0.0.1:" + sandbox["PGPORT"] + "/" + db_.name()));
  test::run(io_, [&]() -> asio::awaitable<void> { co_await pool.query(k_echo, 0); }());
  int done = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) asio::co_spawn(io_, pool.until(start + 20s).query(k_echo, i), counting(done));
  drive(io_, [&] { return done == 50; });
  EXPECT_EQ(done, 50);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(pool.stats().opened, 1u);
}

// A request whose client went away (a reset stream) is cancelled through its coroutine's slot: waiting
// in line, it leaves at once, and a request between statements runs no further one.
TEST_F(PoolTest, CancelledRequestsLeaveTheLineAndRunNoFurtherStatement) {
  auto pool = make_pool({.max_connections = 1});
  LockHolder lock(db_.url());
  bool held_done = false;
  asio::co_spawn(io_, pool.query(k_wait_for_lock, 0),
                 [&](std::exception_ptr, pg::Result) { held_done = true; });

  // Three statements in a row, like a handler that runs one per row of an earlier one; `reset_after_first`
  // stands for a reset that arrives while the handler is between two statements.
  int ran = 0;
  auto handler = [&](asio::cancellation_signal* reset_after_first) -> asio::awaitable<void> {
    for (std::int32_t i = 1; i <= 3; ++i) {
      co_await pool.query(k_echo, i);
      ++ran;
      if (reset_after_first) reset_after_first->emit(asio::cancellation_type::terminal);
    }
  };
  asio::cancellation_signal queued, between;
  std::exception_ptr queued_error, between_error;
  bool queued_done = false, between_done = false;
  asio::co_spawn(io_, handler(nullptr),
                 asio::bind_cancellation_slot(queued.slot(), [&](std::exception_ptr e) {
                   queued_error = e;
                   queued_done = true;
                 }));
  for (int i = 0; i < 50; ++i) io_.poll();

  // Cancelled while its first statement waits behind the held connection: it is out at once, though the
  // connection is still held.
  queued.emit(asio::cancellation_type::terminal);
  for (int i = 0; i < 50 && !queued_done; ++i) io_.poll();
  ASSERT_TRUE(queued_done);
  EXPECT_FALSE(held_done);
  auto is_aborted = [](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const boost::system::system_error& error) {
      return error.code() == asio::error::operation_aborted;
    } catch (...) {
    }
    return false;
  };
  EXPECT_TRUE(queued_error && is_aborted(queued_error));

  lock.release();
  asio::co_spawn(io_, handler(&between),
                 asio::bind_cancellation_slot(between.slot(), [&](std::exception_ptr e) {
                   between_error = e;
                   between_done = true;
                 }));
  test::run(io_, [&]() -> asio::awaitable<void> {
    while (!between_done || !held_done) {
      asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
      co_await t.async_wait(asio::use_awaitable);
    }
  }());
  EXPECT_TRUE(between_error && is_aborted(between_error));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(pool.stats().statements, 2u);  // the held one and the first of `between`
  // The connection came back whole and serves the next request.
  EXPECT_EQ(int_at(test::run(io_, pool.query(k_echo, 9))), 9);
}

TEST_F(PoolTest, ConnectionsPastTheirIdleTimeoutOrLifetimeAreClosed) {
  struct Case {
    const char* name;
    pg::PoolOptions options;
  } cases[] = {
      // One connection at most: a slot not given back would leave the next statement waiting.
      {"idle timeout", {.max_connections = 1, .acquire_timeout = 2s, .idle_timeout = 200ms}},
      {"lifetime", {.max_connections = 1, .acquire_timeout = 2s, .max_lifetime = 200ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = make_pool(c.options);
    pool.start_upkeep();
    test::run(io_, [&]() -> asio::awaitable<void> {
      co_await pool.query(k_echo, 1);
      // The upkeep runs every 200 ms; a slow machine gets up to 5 s.
      asio::steady_timer pause(co_await asio::this_coro::executor);
      for (int i = 0; i < 50 && pool.stats().open != 0; ++i) {
        pause.expires_after(100ms);
        co_await pause.async_wait(asio::use_awaitable);
      }
    }());
    EXPECT_EQ(pool.stats().open, 0u);
    EXPECT_EQ(pool.stats().idle, 0u);
    // The slot came back with the connection: the next statement opens a fresh one.
    test::run(io_,
              [&]() -> asio::awaitable<void> { EXPECT_EQ(int_at(co_await pool.query(k_echo, 2)), 2); }());
    EXPECT_EQ(pool.stats().opened, 2u);
  }
}

TEST_F(PoolTest, StatementCacheKeepsAtMostItsCapacity) {
  auto settings = pg::parse_settings(db_.url());
  settings.statement_cache_capacity = 2;
  auto pool = make_pool({}, settings);
  constexpr pg::Statement a{"SELECT 1::int4"}, b{"SELECT 2::int4"}, c{"SELECT 3::int4"};
  test::run(io_, [&]() -> asio::awaitable<void> {
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(int_at(co_await pool.query(a)), 1);
      EXPECT_EQ(int_at(co_await pool.query(b)), 2);
      EXPECT_EQ(int_at(co_await pool.query(c)), 3);
    }
    // Counting runs as a statement of its own, so it evicts one of the three and joins the cache.
    EXPECT_EQ(int_at(co_await pool.query(k_prepared_count)), 2);
  }());
}

struct StartupCase {
  const char* name;
  std::function<std::string(const test::Sandbox&)> url;
  const char* message_start;
};

TEST(PoolStartup, FailuresDescribeTheirCause) {
  const StartupCase cases[] = {
      {"refused port times out", [](auto&) { return std::string("postgres://u:p@127.0.0.1:1/x"); },
       "pool timed out while waiting for an open connection"},
      {"wrong password",
       [](const test::Sandbox& s) {
         return "postgres://postgres:wrong@127.0.0.1:" + s["PGPORT"] + "/postgres";
       },
       "error returned from database: password authentication failed for user \"postgres\""},
      {"missing database", [](const test::Sandbox& s) { return s.url("no_such_db"); },
       "error returned from database: database \"no_such_db\" does not exist"},
      {"server without TLS under require",
       [](const test::Sandbox& s) { return s.url("postgres") + "?sslmode=require"; },
       "error occurred while attempting to establish a TLS connection: server does not support TLS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    pg::Pool pool(io.get_executor(), pg::parse_settings(c.url(test::sandbox())));
    // Only a refused connection is retried, until the deadline; the rest fail at once.
    const bool retried = std::string(c.message_start).starts_with("pool");
    const auto deadline = retried ? 400ms : 20s;
    const auto start = std::chrono::steady_clock::now();
    try {
      test::run(io, pool.open_first(deadline));
      ADD_FAILURE() << "connected";
    } catch (const pg::StartupError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, std::strlen(c.message_start)), c.message_start) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    if (retried) {
      EXPECT_GE(took, deadline);
    } else {
      EXPECT_LT(took, deadline / 2);
    }
  }
}

}  // namespace
