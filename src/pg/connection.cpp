#include "pg/connection.hpp"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <cstring>
#include <vector>

#include "pg/cancel.hpp"
#include "pg/connect_failure.hpp"
#include "pg/error.hpp"
#include "pg/error_text.hpp"
#include "runtime/deadline.hpp"
#include "sys/report.hpp"

namespace pg {
namespace {

using Wait = asio::posix::descriptor_base::wait_type;

bool ready_now(int fd, Wait type) {
  pollfd p{fd, static_cast<short>(type == Wait::wait_read ? POLLIN : POLLOUT), 0};
  return ::poll(&p, 1, 0) > 0;
}

// Waits until `socket` is ready for `type`, safe against a readiness edge that came before the wait
// was registered (the reactor is edge-triggered and libpq does its own reads and writes). It may also
// return for an edge whose bytes libpq has read already; libpq's calls after it find out and wait again.
asio::awaitable<boost::system::error_code> wait_ready(asio::posix::stream_descriptor& socket, Wait type) {
  const int fd = socket.native_handle();
  auto [ec] = co_await asio::async_initiate<decltype(runtime::as_values), void(boost::system::error_code)>(
      [&socket, fd, type](auto handler) {
        socket.async_wait(type, std::move(handler));
        // Readiness that arrived before the wait was registered raises no new edge: look once, now that
        // it is, and wake the wait ourselves.
        if (ready_now(fd, type)) socket.cancel();
      },
      runtime::as_values);
  co_return ec == asio::error::operation_aborted ? boost::system::error_code() : ec;
}

std::string first_line(std::string_view s) {
  if (auto nl = s.find('\n'); nl != std::string_view::npos) s = s.substr(0, nl);
  return std::string(s);
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// The server's notices and warnings (a shutdown's "terminating connection", say) go into the service's
// own report, one line each, rather than raw to standard error as libpq would write them.
void report_notice(void*, const char* message) {
  std::string_view text(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  auto severity = sys::Severity::notice;
  if (text.starts_with("WARNING") || text.starts_with("FATAL") || text.starts_with("PANIC") ||
      text.starts_with("ERROR"))
    severity = sys::Severity::warning;
  std::string line = "database notice: ";
  line.append(text);
  sys::report(severity, line.substr(0, line.find(':', 17)), line);
}

struct ConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};

// One attempt at one address: the libpq start-up state machine driven by socket waits.
asio::awaitable<PGconn*> attempt(const Settings& settings, const std::string& hostaddr,
                                 Connection::Clock::time_point deadline,
                                 std::optional<std::chrono::milliseconds> connect_limit) {
  auto executor = co_await asio::this_coro::executor;

  const auto parameters = libpq_parameters(settings, hostaddr);
  const auto arrays = parameters.arrays();
  std::unique_ptr<PGconn, ConnDeleter> conn(
      PQconnectStartParams(arrays.keywords.data(), arrays.values.data(), 0));
  if (!conn)
    throw ConnectFailure(ConnectFailure::Kind::network, "error communicating with database: out of memory");
  PQsetNoticeProcessor(conn.get(), &report_notice, nullptr);
  if (PQstatus(conn.get()) == CONNECTION_BAD) throw classify_connect_failure(PQerrorMessage(conn.get()));

  auto status = PGRES_POLLING_WRITING;
  // The first wait is for the TCP handshake, which a lost SYN stretches to the kernel's next retransmit.
  auto wait_until = connect_limit ? std::min(deadline, Connection::Clock::now() + *connect_limit) : deadline;
  while (status != PGRES_POLLING_OK) {
    if (status == PGRES_POLLING_FAILED) throw classify_connect_failure(PQerrorMessage(conn.get()));
    // libpq may swap sockets between polls (another address, a retry without TLS), so the
    // descriptor is wrapped for one wait only.
    asio::posix::stream_descriptor socket(executor, PQsocket(conn.get()));
    struct Borrowed {
      asio::posix::stream_descriptor& s;
      ~Borrowed() { s.release(); }
    } borrowed{socket};
    const auto ready = co_await runtime::until_deadline(
        wait_ready(socket, status == PGRES_POLLING_READING ? Wait::wait_read : Wait::wait_write), wait_until);
    if (!ready && wait_until < deadline)
      throw ConnectFailure(ConnectFailure::Kind::network,
                           "error communicating with database: no answer to the connection attempt within " +
                               std::to_string(connect_limit->count()) + " ms");
    if (!ready) throw timed_out();
    wait_until = deadline;
    if (const auto ec = *ready)
      throw ConnectFailure(ConnectFailure::Kind::network,
                           "error communicating with database: " + ec.message());
    status = PQconnectPoll(conn.get());
  }
  co_return conn.release();
}

}  // namespace

asio::awaitable<std::unique_ptr<Connection>> Connection::open(
    const Settings& settings, Clock::time_point deadline,
    std::optional<std::chrono::milliseconds> connect_limit) {
  auto executor = co_await asio::this_coro::executor;

  // Host names are resolved on the resolver's own thread; libpq then gets each address as hostaddr.
  std::vector<std::string> addresses;
  if (settings.host.starts_with('/') || is_ip_literal(settings.host)) {
    addresses.emplace_back();
  } else {
    asio::ip::tcp::resolver resolver(executor);
    const auto resolved = co_await runtime::until_deadline(
        resolver.async_resolve(settings.host, std::to_string(settings.port), runtime::as_values), deadline);
    if (!resolved) throw timed_out();
    const auto& [ec, entries] = *resolved;
    if (ec)
      throw ConnectFailure(ConnectFailure::Kind::network,
                           "error communicating with database: " + ec.message());
    for (const auto& entry : entries) {
      auto a = entry.endpoint().address().to_string();
      if (std::find(addresses.begin(), addresses.end(), a) == addresses.end()) addresses.push_back(a);
    }
  }

  std::optional<ConnectFailure> last;
  for (const auto& address : addresses) {
    try {
      std::unique_ptr<PGconn, ConnDeleter> conn(co_await attempt(settings, address, deadline, connect_limit));
      PQsetnonblocking(conn.get(), 1);
      PQenterPipelineMode(conn.get());
      // Asio waits on a duplicate of libpq's socket: libpq closes its own descriptor as soon as the
      // server goes away, and another connection may get that number at once, which Asio would then
      // deregister in its place.
      const int fd = ::fcntl(PQsocket(conn.get()), F_DUPFD_CLOEXEC, 0);
      if (fd < 0)
        throw ConnectFailure(errno == EMFILE || errno == ENFILE ? ConnectFailure::Kind::descriptors
                                                                : ConnectFailure::Kind::network,
                             std::string("error communicating with database: ") + std::strerror(errno));
      asio::posix::stream_descriptor socket(executor, fd);
      co_return std::unique_ptr<Connection>(new Connection(conn.release(), std::move(socket)));
    } catch (const ConnectFailure& f) {
      // Another address may work where this one is not listening or not reachable.
      if (f.kind() != ConnectFailure::Kind::refused && f.kind() != ConnectFailure::Kind::network) throw;
      last = f;
    }
  }
  throw *last;
}

Connection::Connection(PGconn* conn, asio::posix::stream_descriptor socket)
    : conn_(conn),
      socket_(std::move(socket)),
      fd_(socket_.native_handle()),
      cancel_key_(PQgetCancel(conn), &PQfreeCancel) {}

Connection::~Connection() {
  // A statement given up on has ended with its connection.
  if (at_work.cancelling) at_work.cancelling->ended();
  PQfinish(conn_);
}

std::shared_ptr<Canceller> Connection::cancel_statement() {
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  auto c = std::make_shared<Canceller>(cancel_key_, fd);
  at_work.cancelling = c;
  return c;
}

void Connection::rebind(const asio::any_io_executor& executor) {
  if (socket_.get_executor() == executor) return;
  const int fd = socket_.release();
  socket_ = asio::posix::stream_descriptor(executor, fd);
}

void Connection::fail(std::string_view what) {
  broken_ = true;
  throw Error(std::string(what) + ": " + first_line(PQerrorMessage(conn_)));
}

asio::awaitable<void> Connection::wait(Wait type) {
  if (const auto ec = co_await wait_ready(socket_, type)) {
    broken_ = true;
    throw Error("connection to the database lost: " + ec.message());
  }
}

asio::awaitable<void> Connection::send_and_flush() {
  if (!PQpipelineSync(conn_)) fail("sending to the database failed");
  for (;;) {
    int r = PQflush(conn_);
    if (r == 0) co_return;
    if (r < 0) fail("sending to the database failed");
    co_await wait(Wait::wait_write);
  }
}

asio::awaitable<Result> Connection::next_result() {
  while (PQisBusy(conn_)) {
    co_await wait(Wait::wait_read);
    if (!PQconsumeInput(conn_)) fail("connection to the database lost");
  }
  co_return Result(PQgetResult(conn_));
}

asio::awaitable<Result> Connection::execute(const Statement& statement, std::span<const Param> params,
                                            std::size_t cache_capacity, bool ping, AfterSend& sent) {
  if (broken_) throw Error("connection to the database lost");
  try {
    co_return co_await run(statement, params, cache_capacity, ping, sent);
  } catch (const Error&) {
    throw;  // broken_ says whether the connection failed or only the statement
  } catch (...) {
    // Anything else (memory, a library's own exception) may have left a message half sent or half read.
    broken_ = true;
    throw;
  }
}

asio::awaitable<Result> Connection::run(const Statement& statement, std::span<const Param> params,
                                        std::size_t cache_capacity, bool ping, AfterSend& sent) {
  last_used_ = Clock::now();
  stale_ = ping;

  std::array<Oid, 8> types{};
  std::array<const char*, 8> values{};
  std::array<int, 8> lengths{}, formats{};
  if (params.size() > types.size()) throw Error("too many statement parameters");
  for (std::size_t i = 0; i < params.size(); ++i) {
    types[i] = params[i].type();
    values[i] = params[i].data();
    lengths[i] = params[i].length();
    formats[i] = params[i].format();
  }
  const int n = static_cast<int>(params.size());

  // Queue everything for this statement in one write: the ping, an eviction, the preparation on first
  // use, the execution, and one sync.
  int commands = 1;
  if (ping) {
    if (!PQsendQueryParams(conn_, "", 0, nullptr, nullptr, nullptr, nullptr, 1))
      fail("sending to the database failed");
    ++commands;
  }
  std::string name;
  static const runtime::LatencyEstimate unmeasured;
  const runtime::LatencyEstimate* latency = &unmeasured;
  StatementCache::Prepared* known = statements_.find(statement.sql);
  if (known) {
    name = known->name;
    latency = &known->latency;
  } else {
    // Without a cache, the unnamed statement is prepared anew each time.
    if (cache_capacity > 0) {
      if (const auto evicted = statements_.make_room(cache_capacity); !evicted.empty()) {
        const std::string deallocate = "DEALLOCATE " + evicted;
        if (!PQsendQueryParams(conn_, deallocate.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
          fail("sending to the database failed");
        ++commands;
      }
      name = statements_.new_name();
    }
    std::string sql(statement.sql);
    if (!PQsendPrepare(conn_, name.c_str(), sql.c_str(), n, types.data()))
      fail("sending to the database failed");
    ++commands;
  }
  if (!PQsendQueryPrepared(conn_, name.c_str(), n, values.data(), lengths.data(), formats.data(), 1))
    fail("sending to the database failed");
  co_await send_and_flush();
  sent();
  const auto sent_at = Clock::now();
  const runtime::ExpectedAnswer expected(sent_at, *latency);

  Result rows;
  std::string error, sqlstate;
  for (int c = 0; c < commands; ++c) {
    while (Result r = co_await next_result()) {
      auto status = PQresultStatus(r.get());
      if (status == PGRES_FATAL_ERROR && error.empty()) {
        error = database_error(r.get());
        sqlstate = error_field(r.get(), PG_DIAG_SQLSTATE);
      }
      if (ping && c == 0 && status == PGRES_EMPTY_QUERY) stale_ = false;
      if (c == commands - 1 && status == PGRES_TUPLES_OK) rows = std::move(r);
    }
  }
  Result sync = co_await next_result();
  if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC || PQstatus(conn_) != CONNECTION_OK) {
    broken_ = true;
    throw Error(error.empty() ? "connection to the database lost: " + first_line(PQerrorMessage(conn_))
                              : error);
  }
  if (!error.empty()) {
    Error e(error);
    e.set_sqlstate(std::move(sqlstate));
    throw e;
  }
  if (!rows) throw Error("the statement returned no rows result");
  if (known)
    statements_.used(*known, Clock::now() - sent_at);
  else if (cache_capacity > 0)
    // The first run is left out of its latency: it prepares the statement as well.
    statements_.add(statement.sql, std::move(name));
  co_return rows;
}

}  // namespace pg
