#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "admission/answer_units.hpp"
#include "admission/connections.hpp"
#include "admission/handler_slots.hpp"
#include "admission/open_streams.hpp"
#include "admission/output_budget.hpp"
#include "env/dotenv.hpp"
#include "failure_policy.hpp"
#include "handlers/catalogue.hpp"
#include "handlers/localised.hpp"
#include "http/cors.hpp"
#include "http/listener.hpp"
#include "http/metrics_endpoint.hpp"
#include "http/router.hpp"
#include "metrics/address.hpp"
#include "metrics/metrics.hpp"
#include "pg/pool.hpp"
#include "pg/settings.hpp"
#include "runtime/placement.hpp"
#include "runtime/workers.hpp"
#include "sys/file.hpp"
#include "sys/listen_fds.hpp"
#include "sys/memory.hpp"
#include "sys/notify.hpp"
#include "sys/report.hpp"
#include "text/duration.hpp"
#include "text/quoted.hpp"
#include "text/terminal.hpp"

namespace asio = boost::asio;

namespace {

using boost::system::error_code;

// What --help prints, and so what vitae(1) says: the manual page is made from it at build time, by
// help2man. Every setting the service reads is here. The layout is what help2man reads: a tag, two spaces
// and its text from column 24 (or on the next line, when the tag is longer); no other double space in an
// indented line, and no line that ends in a hyphen.
constexpr std::string_view k_usage = R"(Usage: vitae
  or:  vitae --help | --version
Serve a résumé site's content, read from PostgreSQL, as JSON: ten read-only
GET routes over HTTP/1.0, HTTP/1.1 and cleartext HTTP/2 on port 8000 of every
IPv4 address, or on the listening socket a service manager hands over, with
permissive CORS.

vitae takes no argument but these two. Its settings come from the environment,
which the file .env completes. It opens the port once the database has
answered (a refused connection is tried again for 30 s), then serves until
SIGTERM or SIGINT: it then takes no new connection, answers every request it
has read, and ends once none is left or VITAE_DRAIN_TIMEOUT has passed; a
second signal ends it at once. Each request has 30 s from the moment it is
read, whatever it waits for; then it is answered 503 with Retry-After, and a
statement still running is cancelled on the server. It writes nothing on
standard output; standard error receives a start-up failure, one line per
failed request, begun with its syslog severity (<3> an error, <4> a warning),
the rest of a storm of one kind counted in one line a second, and on SIGUSR1
one line with the counters of the connection pool (at most 5 connections).

Exit status:
  0                     --help or --version, or a stop on SIGTERM or SIGINT
  1                     a start-up failure, in one line on standard error,
                        Error: and what went wrong (no DATABASE_URL, a bad
                        URI, a refused login, no database within 30 s, port
                        8000 taken, a setting it cannot use)
  2                     an argument other than --help or --version

Options:
  -h, --help            show this help, then exit
      --version         show the version, then exit

Environment:
  DATABASE_URL          (required) the database, as a PostgreSQL URI:
                        postgres://USER:PASSWORD@HOST:PORT/DATABASE?NAME=VALUE
                        (or postgresql://; user, password and host are
                        percent-decoded; a host that begins with / is the
                        directory of the server's socket). Its parameters,
                        applied in order after the parts: sslmode,
                        sslrootcert, sslcert, sslkey, host, hostaddr (an IP
                        address), port, dbname, user, password,
                        application_name, options, options[NAME]=VALUE (adds
                        -c NAME=VALUE), statement-cache-capacity (prepared
                        statements kept per connection, default 100), and
                        keepalives (1), keepalives_idle (10 s),
                        keepalives_interval (5 s), keepalives_count (3) and
                        tcp_user_timeout (15000 ms), set so that a database
                        that stops answering is noticed within seconds;
                        others are ignored. What it leaves out comes from the
                        PG variables below.
  PGHOST                the host, or the directory of the server's socket
                        (default: whichever of /var/run/postgresql,
                        /private/tmp and /tmp holds the server's socket, else
                        localhost)
  PGPORT                the port (default 5432)
  PGUSER                the user (default: the user running the service)
  PGPASSWORD            the password (default: from the password file)
  PGDATABASE            the database (default: the server's, the user's name)
  PGSSLMODE             the TLS mode: disable, allow, prefer (the default),
                        require, verify-ca or verify-full, which checks the
                        server's certificate and name: use it over any network
                        you do not control
  PGSSLROOTCERT, PGSSLCERT, PGSSLKEY
                        the files of the trusted root certificates (default:
                        the system's), of the client's certificate and of its
                        key
  PGAPPNAME             the name the server shows for the connections
  PGOPTIONS             the server options of the connections
  PGPASSFILE            the password file (default ~/.pgpass), read when no
                        password is given: lines of
                        host:port:database:user:password, * for any; ignored
                        when its group or others may read it
  HOME                  where ~/.pgpass is, when PGPASSFILE is unset
  VITAE_WORKER_THREADS  worker threads, a whole number from 1 to 1024
                        (default: one per CPU the service may use; any other
                        value is ignored); read from the environment only, not
                        from .env
  VITAE_DRAIN_TIMEOUT   how long a stop may take to answer what was read: a
                        whole number and a unit, 10s (the default), 500ms,
                        2min; 0 ends the service at the signal (status 143 or
                        130)
  VITAE_REUSEPORT       1: share port 8000 with other instances that set it
                        (SO_REUSEPORT), the kernel spreading new connections
                        among them; 0 or unset (the default): a port taken by
                        any other program stops the service
  VITAE_METRICS_ADDR    where a second listener answers GET /metrics for
                        Prometheus: IPV4:PORT or [IPV6]:PORT; unset or empty,
                        there is none
  LISTEN_PID, LISTEN_FDS, LISTEN_FDNAMES
                        a listening TCP socket handed over by the service
                        manager (systemd's socket activation), served on in
                        place of port 8000; anything else stops the service at
                        start-up
  NOTIFY_SOCKET         where the service sends READY=1 once it listens
                        (systemd's Type=notify)

Files:
  .env                  settings, in the working directory or else the nearest
                        parent directory that has one: KEY=value lines (or
                        export KEY=value), # comments, values quoted '...' as
                        they are or "..." with escapes, $NAME expanded; a
                        variable set in the environment wins over the file,
                        and a malformed line ends the reading there
)";

// --help and --version, or one line and status 2: handled before anything starts, so that none of them
// needs a setting, a thread, the database or the port.
int command_line(int argc, char** argv) {
  const std::string_view first = argv[1];
  const bool help = first == "--help" || first == "-h";
  if (argc == 2 && (help || first == "--version")) {
    const std::string_view text = help ? k_usage : "vitae " VITAE_VERSION "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  const std::string_view unexpected = help || first == "--version" ? argv[2] : first;
  const std::string line = "vitae: unexpected argument \"" + text::for_terminal(unexpected) +
                           "\" (vitae takes its settings from the environment; vitae --help lists them)\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 2;
}

const http::RouteSpec<pg::Pool> routes[] = {
    {"/get_lang_id/:lang", http::text_route(handlers::get_lang_id)},
    {"/info/:lang_id", http::int_route(handlers::info)},
    {"/education/:lang_id", http::int_route(handlers::education)},
    {"/experience/:lang_id", http::int_route(handlers::experience)},
    {"/project/:lang_id", http::int_route(handlers::projects)},
    {"/categories/:lang_id", http::int_route(handlers::categories_text)},
    {"/hard_skills", http::plain_route(handlers::hard_skills)},
    {"/tags/:project_id", http::int_route(handlers::tags)},
    {"/tags", http::plain_route(handlers::alltags)},
    {"/getproject_programming/:lang_id", http::int_route(handlers::getproject_skills)},
};

[[noreturn]] void fail(const std::string& description) {
  std::string line = "Error: " + description + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  // The workers and the metrics listener may be running: exit() would destroy the statics they use (the
  // metrics' service and registry, Asio's state) under them. Nothing is left to flush or undo.
  std::fflush(stdout);
  std::quick_exit(1);
}

unsigned available_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// One worker per CPU, unless VITAE_WORKER_THREADS gives a whole number from 1 to 1024: where the
// database shares the machine, as many workers as pool connections leave it the other CPUs. It is read
// from the process environment alone, since the workers start before the environment file is loaded.
unsigned worker_threads() {
  if (const char* value = std::getenv("VITAE_WORKER_THREADS")) {
    unsigned n = 0;
    const char* end = value + std::strlen(value);
    const auto [ptr, ec] = std::from_chars(value, end, n);
    if (ec == std::errc() && ptr == end && n >= 1 && n <= 1024) return n;
  }
  return available_cpus();
}

// Idle keep-alive connections each hold a descriptor; the hard limit is what the operator allows.
void raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Every few seconds on the accepting thread, which has time to spare: memory a burst left free goes
// back to the system within seconds of its end, and a process at rest never grows from a past peak.
asio::awaitable<void> return_free_memory() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::seconds(2));
    co_await timer.async_wait(asio::use_awaitable);
    sys::return_free_memory(16 * 1024 * 1024);
  }
}

// Four times a second on the accepting thread: the counts of failures held back in a storm
// (sys/report.hpp), each written within a moment of its second's end.
asio::awaitable<void> flush_reports() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::milliseconds(250));
    co_await timer.async_wait(asio::use_awaitable);
    sys::flush_reports();
  }
}

// VITAE_REUSEPORT=1: port 8000 is shared with other instances that set it too (SO_REUSEPORT), the
// kernel spreading new connections among them. Off by default, so that a second instance started by
// mistake fails as it should.
bool share_port() {
  const char* value = std::getenv("VITAE_REUSEPORT");
  if (!value || !*value || std::string_view(value) == "0") return false;
  if (std::string_view(value) == "1") return true;
  fail("VITAE_REUSEPORT: not 0 or 1: " + text::quoted(value));
}

// On SIGUSR1, one line on standard error with the pool's counters: how busy it is, and how long
// connections took to go on from one answer to the next statement that waited (make bench reads it).
asio::awaitable<void> report_pool_on_signal(pg::Pool pool) {
  asio::signal_set signals(co_await asio::this_coro::executor, SIGUSR1);
  for (;;) {
    co_await signals.async_wait(asio::use_awaitable);
    const auto stats = pool.stats();
    std::string line = "pool: open " + std::to_string(stats.open);
    line.append(", idle ").append(std::to_string(stats.idle));
    line.append(", statements ").append(std::to_string(stats.statements));
    line.append(", opened ").append(std::to_string(stats.opened));
    line.append(", hand-off gaps by power of two of microseconds");
    for (const auto n : stats.handoff_gaps) line.append(" ").append(std::to_string(n));
    line.append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

// VITAE_METRICS_ADDR, when set, is where the metrics listen: bound at once, so that an address that
// cannot be used stops the service before the database is tried. Unset or empty: no listener at all.
std::optional<asio::ip::tcp::acceptor> listen_for_metrics(asio::io_context& context) {
  const char* value = std::getenv("VITAE_METRICS_ADDR");
  if (!value || !*value) return std::nullopt;
  const auto address = metrics::parse_address(value);
  if (!address.endpoint) fail(address.problem);
  try {
    auto acceptor = http::listen(context, *address.endpoint);
    metrics::enable();
    return acceptor;
  } catch (const boost::system::system_error& e) {
    const auto& at = *address.endpoint;
    const std::string host =
        at.address().is_v6() ? "[" + at.address().to_string() + "]" : at.address().to_string();
    fail("VITAE_METRICS_ADDR: cannot listen on " + host + ":" + std::to_string(at.port()) + ": " +
         e.code().message());
  }
}

// VITAE_DRAIN_TIMEOUT: how long a stopping service may take to answer what it has read (default 10 s; 0
// ends it at the signal, as a process without a handler would end).
std::chrono::milliseconds drain_timeout() {
  const char* value = std::getenv("VITAE_DRAIN_TIMEOUT");
  if (!value || !*value) return std::chrono::seconds(10);
  const auto parsed = text::parse_duration(value);
  if (!parsed)
    fail("VITAE_DRAIN_TIMEOUT: not a duration: " + text::quoted(value) +
         " (a whole number and a unit: 10s, 500ms, 2min; 0 to end at once)");
  return *parsed;
}

// Ends the process as `signal` would end it without a handler.
[[noreturn]] void end_by(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::_Exit(128 + signal);
}

// SIGTERM or SIGINT: the service takes no more connections (a handed-over socket keeps them waiting for
// the next process), answers every request it has read, closes each connection once it is at rest, and
// ends with status 0 when none is left or the drain timeout is out; a second signal ends it at once.
asio::awaitable<void> stop_on_signal(asio::ip::tcp::acceptor& acceptor, std::function<void()> stop_metrics,
                                     std::chrono::milliseconds timeout) {
  auto executor = co_await asio::this_coro::executor;
  asio::signal_set signals(executor, SIGTERM, SIGINT);
  const int first = co_await signals.async_wait(asio::use_awaitable);
  if (timeout.count() == 0) end_by(first);
  signals.async_wait([](error_code ec, int second) {
    if (!ec) end_by(second);
  });
  error_code ec;
  acceptor.close(ec);
  stop_metrics();
  auto& connections = admission::Connections::process();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  asio::steady_timer timer(executor);
  // Again and again: a connection that comes to rest is closed at once, but one just accepted is given a
  // moment for its request.
  for (connections.drain(); (connections.open() > 0 || http::connections_in_intake() > 0) &&
                            std::chrono::steady_clock::now() < deadline;
       connections.drain()) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::use_awaitable);
  }
  // Not through exit(): the workers may still run, and the statics they use must outlive them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::quick_exit(0);
}

// What the pool and the overload guards hold, read at every scrape.
void add_readings(const pg::Pool& pool) {
  using metrics::Kind;
  const auto stat = [pool](auto member) {
    return [pool, member] { return static_cast<double>(pool.stats().*member); };
  };
  using Stats = pg::Pool::Stats;
  metrics::reading("vitae_pool_connections_open", "Database connections open.", Kind::gauge,
                   stat(&Stats::open));
  metrics::reading("vitae_pool_connections_idle", "Database connections idle in the pool.", Kind::gauge,
                   stat(&Stats::idle));
  metrics::reading("vitae_pool_connections_in_use", "Database connections running a statement.", Kind::gauge,
                   [pool] {
                     const auto s = pool.stats();
                     return static_cast<double>(s.open - std::min(s.open, s.idle));
                   });
  metrics::reading("vitae_pool_waiting_statements", "Statements waiting for a database connection.",
                   Kind::gauge, stat(&Stats::waiting));
  metrics::reading("vitae_pool_statements_total", "Statements run.", Kind::counter, stat(&Stats::statements));
  metrics::reading("vitae_pool_connections_opened_total", "Database connections opened.", Kind::counter,
                   stat(&Stats::opened));
  metrics::reading("vitae_handler_units_in_use", "Handler units taken by requests at work.", Kind::gauge,
                   [] { return static_cast<double>(admission::HandlerSlots::process().running()); });
  metrics::reading("vitae_handler_waiting_requests", "Requests waiting for a handler slot.", Kind::gauge,
                   [] { return static_cast<double>(admission::HandlerSlots::process().waiting()); });
  metrics::reading("vitae_output_unsent_bytes", "Bytes of answers made and not yet taken by the kernel.",
                   Kind::gauge,
                   [] { return static_cast<double>(admission::OutputBudget::process().unsent()); });
  metrics::reading("vitae_http2_open_streams", "HTTP/2 streams open.", Kind::gauge,
                   [] { return static_cast<double>(admission::OpenStreams::open()); });
}

// The metrics listener's connections, HTTP/1 and HTTP/2 with the main port's limits, run on a thread of
// their own: a client that floods the listener takes that thread's time and none of the workers'.
void serve_metrics(asio::ip::tcp::acceptor& acceptor, asio::io_context& context) {
  static const http::Service service = http::metrics_endpoint(metrics::exposition);
  std::thread([&acceptor, &context] {
    pthread_setname_np(pthread_self(), "metrics");
    http::serve(acceptor, {context.get_executor()}, service);
  }).detach();
}

pg::Settings database_settings() {
  auto url = pg::settings_from_url(std::getenv("DATABASE_URL"),
                                   {.unset = "environment variable not found",
                                    .not_utf8 = "environment variable was not valid unicode",
                                    .unusable = "error with configuration: "});
  if (!url.problem.empty()) fail(url.problem);
  return std::move(url.settings);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return command_line(argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  sys::tune_allocator();
  // A socket handed over by the service manager takes the place of port 8000. Taken before any thread
  // starts, as its variables are unset, and before the environment file, which cannot hand one over; an
  // unusable one stops the service before the database is tried.
  const sys::HandedOverSocket handed_over = sys::take_handed_over_socket();
  if (!handed_over.problem.empty()) fail(handed_over.problem);

  std::optional<runtime::Workers> workers;
  try {
    workers.emplace(worker_threads());
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return 101;
  }
  raise_open_file_limit();

  env::load();
  const std::chrono::milliseconds drain = drain_timeout();
  const bool reuse_port = share_port();
  asio::io_context metrics_context(1);
  std::optional<asio::ip::tcp::acceptor> metrics_acceptor = listen_for_metrics(metrics_context);
  pg::Settings settings = database_settings();

  pg::PoolOptions pool_options;
  auto loops = runtime::place(workers->loops(), pool_options.max_connections);
  pool_options.loops = loops.connections;
  pg::Pool pool(loops.connections.front(), std::move(settings), pool_options);
  pool.start_upkeep();
  try {
    asio::co_spawn(loops.connections.front(), pool.open_first(), asio::use_future).get();
  } catch (const std::exception& e) {
    fail(e.what());
  }

  // What the process holds now, and what each database connection may need (libpq's socket, the copy its
  // waits use, and a cancel request's socket with its copy), are kept from the clients' connections.
  admission::Connections::reserve_descriptors(sys::open_descriptors() + 4 * pool.max_connections() + 8);
  // Big answers at the database's pace: the pool's worth at their statements, as many again making their
  // JSON from results already in (it takes about as long as the statement), and one written out.
  admission::AnswerUnits::process().set_at_once(2 * pool.max_connections() + 1);

  http::Service service = http::with_cors(http::Router(routes, pool, vitae::failure_policy));
  if (metrics_acceptor) {
    add_readings(pool);
    serve_metrics(*metrics_acceptor, metrics_context);
  }

  asio::io_context acceptor_context(1);
  std::optional<asio::ip::tcp::acceptor> acceptor;
  try {
    if (handed_over.fd >= 0)
      acceptor.emplace(
          http::adopt(acceptor_context, handed_over.fd,
                      handed_over.family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4()));
    else
      acceptor.emplace(http::listen(acceptor_context, 8000, reuse_port));
  } catch (const boost::system::system_error& e) {
    fail("cannot listen on 0.0.0.0:8000: " + e.code().message());
  }
  // Under systemd (Type=notify) the unit becomes active now, not when the process started: proving the
  // database may take up to 30 s. Without a service manager this does nothing.
  sys::notify_service_manager("READY=1");
  asio::co_spawn(acceptor_context, return_free_memory(), asio::detached);
  asio::co_spawn(acceptor_context, flush_reports(), asio::detached);
  asio::co_spawn(acceptor_context,
                 stop_on_signal(
                     *acceptor,
                     [&] {
                       if (metrics_acceptor)
                         asio::post(metrics_context, [&] {
                           error_code ec;
                           metrics_acceptor->close(ec);
                         });
                     },
                     drain),
                 asio::detached);
  asio::co_spawn(acceptor_context, report_pool_on_signal(pool), asio::detached);
  http::serve(*acceptor, std::move(loops.sessions), service);
  return 0;
}
