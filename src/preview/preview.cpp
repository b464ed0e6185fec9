/*
 * Previews a site file: checks it, publishes it into a throwaway PostgreSQL cluster, renders the
 * pages into a temporary directory and serves them, again at each save, until a signal or the end
 * of the service. run() does the start step by step and then lets an io_context run two
 * coroutines, one for signals and the service's end, one for saves. Builder turns the file into
 * pages and a State, which run() hands to the PageServer. Leftovers undoes what was started,
 * whichever way run() returns. Once started, it all runs on one thread, so a rebuild holds up
 * requests until it is done.
 */
#include "preview/preview.hpp"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "content/check.hpp"
#include "content/connect.hpp"
#include "content/export.hpp"
#include "content/publish.hpp"
#include "content/read.hpp"
#include "page/output.hpp"
#include "preview/page_server.hpp"
#include "preview/processes.hpp"
#include "preview/watch.hpp"
#include "sys/file.hpp"
#include "text/terminal.hpp"

namespace preview {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What quotes the file (names, values, paths) reaches the terminal with its control characters escaped.
void print(std::FILE* to, std::string_view text) {
  const std::string shown = text::for_terminal(text);
  std::fwrite(shown.data(), 1, shown.size(), to);
  std::fflush(to);
}

int failed(std::string_view message) {
  print(stderr, std::string("vitae-content: ").append(message).append("\n"));
  return 1;
}

// Asks by connecting over IPv4 loopback, which answers at once when nobody listens. Having no
// socket to ask with counts as no.
bool accepts(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return open;
}

std::string taken(std::uint16_t port) {
  const std::string p = std::to_string(port);
  return "port " + p + " is in use by another program (ss -ltnp 'sport = :" + p + "' names it)";
}

// The owner's own database settings reach neither the preview's database nor its service.
bool database_setting(std::string_view name) {
  // PGSANDBOX_BIN begins with PG as well but is let through, so it still reaches the programs
  // started here.
  return (name.starts_with("PG") && name != "PGSANDBOX_BIN") || name == "DATABASE_URL";
}

// 12 bytes give 24 hexadecimal digits, high half first: 0x3f becomes "3f". Such a password needs
// no escaping in the service's URL or in psql's -v argument.
std::string random_password() {
  unsigned char bytes[12];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    throw std::system_error(errno, std::generic_category(), "getrandom");
  std::string hex;
  for (const unsigned char b : bytes) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  return hex;
}

// The cluster's settings as pg-sandbox wrote them: NAME=value lines.
std::map<std::string, std::string> sandbox_settings(const std::filesystem::path& file) {
  std::string text;
  if (const int error = sys::read_file(file, text); error != 0)
    throw std::runtime_error(file.string() + ": " + std::strerror(error));
  std::map<std::string, std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = std::string_view(text).substr(at, end - at);
    // Split at the first '=', so a value may hold more of them: "A=b=c" gives A the value "b=c". A
    // line without one is skipped, and of two lines with the same name the first counts.
    if (const std::size_t eq = line.find('='); eq != std::string_view::npos)
      out.emplace(line.substr(0, eq), line.substr(eq + 1));
    at = end + 1;
  }
  return out;
}

std::string base_url(const Options& options) {
  return "http://localhost:" + std::to_string(options.page_port) + "/";
}

std::string clock_time() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// "2 projects changed, 1 tag added"; empty when nothing changed.
std::string changes(const content::PublishReport& report) {
  std::string out;
  for (const auto& s : report.sections)
    for (const auto& [n, what] :
         {std::pair{s.added, "added"}, {s.changed, "changed"}, {s.removed, "removed"}})
      if (n > 0) out.append(out.empty() ? "" : ", ").append(content::count_of(n, s)).append(" ").append(what);
  return out;
}

bool same_files(const std::vector<page::File>& a, const std::vector<page::File>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const page::File& x, const page::File& y) {
    return x.path == y.path && x.content == y.content;
  });
}

// The file read and checked, published into the preview's database and rendered from what it then holds.
class Builder {
 public:
  Builder(const Options& options, std::filesystem::path pages)
      : options_(options), pages_(std::move(pages)), prefix_(std::to_string(getpid()) + "-") {}

  // The site in the file as it stands, after its problems and warnings were shown; nullopt when it has
  // problems, which the state then names.
  std::optional<content::Site> checked() {
    std::string text;
    if (const int error = sys::read_file(options_.site, text, options_.most_bytes); error != 0) {
      const std::string why =
          options_.shown + ": " +
          (error == EFBIG ? "larger than " + std::to_string(options_.most_bytes >> 20) + " MiB"
                          : std::strerror(error));
      print(stderr, "vitae-content: " + why + "\n");
      return problem(why, 1);
    }
    content::ReadResult read = content::read_and_check(text);
    // Each warning once, and again only when they change.
    const std::string warnings = content::format_problems(options_.shown, read.warnings);
    if (read.problems.empty()) {
      if (warnings != file_warnings_) print(stderr, warnings);
      file_warnings_ = warnings;
      return std::move(read.site);
    }
    // The first in the file, where one has a place there: a problem of the file as a whole (line 0) is
    // often what a misspelt key left missing.
    std::vector<content::Problem> placed;
    std::ranges::copy_if(read.problems, std::back_inserter(placed),
                         [](const content::Problem& p) { return p.at.line > 0; });
    const std::string first =
        content::format_problems(options_.shown, placed.empty() ? read.problems : placed, 1);
    const std::size_t count = read.problems.size();
    auto shown = read.problems;
    shown.insert(shown.end(), read.warnings.begin(), read.warnings.end());
    print(stderr, content::format_problems(options_.shown, std::move(shown)));
    // They were just printed along with the problems, so they are not shown again once the
    // problems are gone.
    file_warnings_ = warnings;
    print(stderr,
          options_.shown + ": " + content::grouped(count) + (count == 1 ? " problem\n" : " problems\n"));
    // The state takes a single line, so what follows the first line break is left to the list
    // printed above.
    return problem(first.substr(0, first.find('\n')), count);
  }

  // Publishes `site` and renders the page; false, the state naming why, when either failed.
  bool publish(const content::Site& site, const std::string& database_url) {
    try {
      // One connection serves one save after another; it is made at the first publication, and
      // again when libpq reports it broken.
      if (!db_ || PQstatus(db_.get()) != CONNECTION_OK) db_ = content::connect(database_url);
      content::PublishOptions publish_options;
      // The database is the preview's own: a file cut down to a few entries is published as it is.
      publish_options.allow_removals = true;
      const content::PublishReport report =
          content::publish(db_.get(), site, options_.shown, publish_options);
      page::Rendered rendered = page::render_into(pages_, content::export_site(db_.get()), options_.web,
                                                  {base_url(options_), options_.files_url}, options_.words);
      std::string warnings;
      for (const std::string& w : rendered.warnings) warnings += options_.shown + ": warning: " + w + "\n";
      if (warnings != page_warnings_) print(stderr, warnings);
      page_warnings_ = warnings;
      // Equal files keep the build id, and open pages, which reload when it differs from their
      // own, stay as they are and at most lose their banner. Before the first build the id is
      // empty, and whatever was rendered counts as new.
      const bool same = !state_.build.empty() && same_files(rendered.files, files_);
      if (!same) {
        files_ = std::move(rendered.files);
        // With process id 4711 the ids run "4711-1", "4711-2".
        state_.build = prefix_ + std::to_string(++builds_);
      }
      state_.problem.clear();
      state_.problems = 0;
      last_changes_ = changes(report);
      last_same_ = same;
      return true;
    } catch (const content::Failure& e) {
      // state_.build is untouched on both failures, so open pages do not reload but show the
      // reason over what they have.
      return failure(std::string("not published: ") + e.what());
    } catch (const std::runtime_error& e) {
      return failure(std::string("not rendered: ") + e.what());
    }
  }

  // The state after a save, and a line for the owner.
  void rebuild(const std::string& database_url) {
    const auto began = Clock::now();
    const auto site = checked();
    const bool done = site && publish(*site, database_url);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    if (!done) {
      print(stderr,
            clock_time() + " " + options_.shown + ": not published; the page shows the last good version\n");
      return;
    }
    print(stdout, clock_time() + " " + options_.shown + ": published" +
                      (last_changes_.empty() ? ", nothing changed" : " (" + last_changes_ + ")") +
                      (last_same_ ? "; the page is as it was" : "; rendered, open pages reload") + ", in " +
                      std::to_string(ms) + " ms\n");
  }

  const State& state() const { return state_; }

 private:
  std::nullopt_t problem(const std::string& first, std::size_t count) {
    state_.problem = first;
    state_.problems = count;
    return std::nullopt;
  }
  bool failure(const std::string& why) {
    print(stderr, "vitae-content: " + why + "\n");
    problem(why, 1);
    return false;
  }

  // Held by reference: the options must outlive the builder.
  const Options& options_;
  const std::filesystem::path pages_;
  const std::string prefix_;  // another preview's pages reload too
  content::Connection db_{nullptr, &PQfinish};
  std::vector<page::File> files_;
  unsigned builds_ = 0;
  std::string file_warnings_, page_warnings_, last_changes_;
  bool last_same_ = false;
  State state_;
};

// What the preview made, stopped and removed however it ends: the service before its database.
struct Leftovers {
  explicit Leftovers(Signals& s) : signals(s) {}
  ~Leftovers() {
    // A status means that the service's end was already collected; its process id may belong to
    // another process by now and must not be signalled.
    if (service && !service_status) stop(*service, signals, 15s);
    if (!cluster.empty()) {
      // An exception must not leave a destructor, so a failed start is caught and the owner told
      // which directory remains.
      try {
        const pid_t pid = start({{sandbox.string(), "stop", cluster.string()}, env, true, false});
        wait_for(pid, signals, Clock::now() + 60s);
      } catch (const std::system_error& e) {
        print(stderr, "vitae-content: the preview's database in " + cluster.string() +
                          " is left: " + e.what() + "\n");
      }
    }
    std::error_code ec;
    if (!pages.empty()) std::filesystem::remove_all(pages, ec);
  }
  Leftovers(const Leftovers&) = delete;
  Leftovers& operator=(const Leftovers&) = delete;

  Signals& signals;
  std::filesystem::path sandbox;
  std::vector<std::string> env;
  std::filesystem::path cluster;  // pg-sandbox's directory, once made
  std::filesystem::path pages;    // the rendered pages' directory, once made
  std::optional<pid_t> service;
  std::optional<int> service_status;
};

std::filesystem::path temporary_directory(const char* pattern) {
  // mkdtemp writes the name over the X's, so it needs a copy it may change; the directory it makes
  // is open to this user only.
  std::string path = pattern;
  if (mkdtemp(path.data()) == nullptr) throw std::system_error(errno, std::generic_category(), path);
  return path;
}

// What the owner is told once everything answers.
std::string ready(const Options& options, const std::filesystem::path& pages,
                  const std::filesystem::path& cluster) {
  const std::string port = std::to_string(options.service_port);
  std::string banner = "vitae page on " + base_url(options);
  return banner.append(" (rendered into ")
      .append(pages.string())
      .append(")\nvitae service on http://localhost:" + port + " — try:\n")
      .append("  curl -s localhost:" + port + "/get_lang_id/en\n")
      .append("  curl -s localhost:" + port + "/info/1\n")
      .append("  curl -s --http2-prior-knowledge localhost:" + port + "/tags\n")
      .append("its database: a throwaway cluster in " + cluster.string() + "\n")
      .append("watching " + options.shown + ": each save publishes it again and open pages reload. ")
      .append("Ctrl-C stops it all.\n");
}

// Runs a step of the start to its end; false after saying why it failed. Signals meanwhile are noted: the
// step still ends first, so that what it made is known to be removed.
bool step(const Program& program, const std::string& what, Signals& signals) {
  const pid_t pid = start(program);
  const auto status = wait_for(pid, signals, Clock::now() + 120s);
  if (!status) {
    // The minus sends the signal to the process group with this id, and so to the program's own
    // children in it. The second wait collects the ended program.
    kill(-pid, SIGKILL);
    wait_for(pid, signals, Clock::now() + 10s);
    failed(what + " took more than two minutes; stopped");
    return false;
  }
  if (*status != 0) {
    failed(what + " failed (above), status " + std::to_string(*status));
    return false;
  }
  return true;
}

}  // namespace

// Returns the exit status: 0 after a request to stop, or when the running service ended with 0,
// else 1. What is quick to test comes first: the watch, the file's problems, the two ports. Once
// `leftovers` exists, a return at any point leaves the cleaning to its destructor.
int run(const Options& options) {
  Signals signals;
  // Before the first read: a save made while the preview starts is seen once it runs.
  std::optional<FileWatch> watch;
  try {
    watch.emplace(options.site);
  } catch (const std::system_error& e) {
    return failed(options.shown + ": cannot watch " + e.what() + "; nothing was started");
  }
  // Gone from this process too: the owner's database is never the preview's.
  for (const std::string& e : environment([](std::string_view name) { return !database_setting(name); }))
    unsetenv(e.substr(0, e.find('=')).c_str());
  // Taken after the removal above, so it holds what is left of the environment, and the programs
  // started below build on it. The predicate names what to leave out: here nothing.
  const std::vector<std::string> base_env = environment([](std::string_view) { return false; });

  asio::io_context io;
  const std::filesystem::path pages_root = temporary_directory("/tmp/vitae-page.XXXXXX");
  // Destroyed after the builder and the server, which are declared below it: the builder's
  // connection is closed before the cluster is stopped. `io` goes later still, and with it the
  // coroutines that are suspended.
  Leftovers leftovers(signals);
  leftovers.pages = pages_root;
  // A directory below the temporary one, because render replaces it whole while pages_root stays
  // the one to remove.
  Builder builder(options, pages_root / "site");
  // The file's problems are the answer, not a half-started preview.
  const auto site = builder.checked();
  if (!site) return failed(options.shown + ": not previewed, nothing was started");
  print(stdout, options.shown + ": no problems; " + content::summary(*site) + "\n");

  // Bound now, long before the server exists: the port is held during the start, and browsers that
  // connect meanwhile wait in the listen queue. A step runs only if those before it gave no error,
  // so `ec` is the first failure.
  asio::ip::tcp::acceptor acceptor(io);
  {
    boost::system::error_code ec;
    acceptor.open(asio::ip::tcp::v4(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind({asio::ip::address_v4::loopback(), options.page_port}, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
      return failed(ec == asio::error::address_in_use
                        ? taken(options.page_port) + "; nothing was started"
                        : "port " + std::to_string(options.page_port) + ": " + ec.message());
  }
  // This port is the service's to open, so it can be probed here but not held.
  if (accepts(options.service_port)) return failed(taken(options.service_port) + "; nothing was started");

  const auto stopped = [] {
    print(stdout, "stopped before the preview was ready; what it had started is removed\n");
    return 0;
  };
  const Terminal terminal;
  print(stdout,
        "starting the preview of " + options.shown + " (a throwaway database, the service, the page)\n");
  // These three are set before the step: if the cluster's start fails halfway, the destructor
  // still runs the sandbox's stop for the directory.
  leftovers.sandbox = options.sandbox;
  leftovers.env = base_env;
  leftovers.cluster = temporary_directory("/tmp/vitae-pg.XXXXXX");
  if (!step({{options.sandbox.string(), "start", leftovers.cluster.string()}, base_env, true, false},
            "the preview's database", signals))
    return 1;
  if (signals.stop_asked()) return stopped();

  std::map<std::string, std::string> cluster;
  try {
    cluster = sandbox_settings(leftovers.cluster / "env");
  } catch (const std::runtime_error& e) {
    return failed(e.what());
  }
  std::vector<std::string> cluster_env = base_env;
  for (const auto& [name, value] : cluster) cluster_env.push_back(name + "=" + value);
  // ON_ERROR_STOP in the calls below matters to step(): without it psql goes on after a failed
  // statement and exits with 0. -X keeps the owner's psqlrc out.
  const std::string psql = cluster["PGSANDBOX_BIN"] + "/psql";
  const std::string password = random_password();
  // The site is published by the cluster's superuser, as an owner publishes theirs; the service reads as
  // the read-only role of roles.sql, with a password made for this run only.
  if (!step({{psql, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-f", options.schema.string()},
             cluster_env,
             true,
             false},
            "the schema", signals) ||
      !step({{psql, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-v", "password=" + password, "-f",
              options.roles.string()},
             cluster_env,
             true,
             false},
            "the read-only role", signals))
    return 1;
  if (signals.stop_asked()) return stopped();

  const std::string owner_url = cluster["DATABASE_URL"];
  // Comes before the service starts, so that it finds the data there; the reason for a failure has
  // been printed already.
  if (!builder.publish(*site, owner_url)) return 1;

  // Starts from base_env, not cluster_env: the service gets the read-only role's URL and not the
  // settings that the superuser's steps ran with.
  std::vector<std::string> service_env = base_env;
  service_env.push_back("DATABASE_URL=postgres://vitae:" + password + "@" + cluster["PGHOST"] + ":" +
                        cluster["PGPORT"] + "/" + cluster["PGDATABASE"]);
  try {
    leftovers.service = start({{options.service.string()}, service_env, false, true});
  } catch (const std::system_error& e) {
    return failed(options.service.string() + ": " + e.what());
  }
  // The service opens its port once the database answered.
  for (const auto deadline = Clock::now() + 60s; !listens(*leftovers.service, options.service_port);) {
    // The optional is tested, not the number, so an end with status 0 counts too. Stored in
    // `leftovers`, it keeps the destructor from stopping a process that is gone.
    if ((leftovers.service_status = ended(*leftovers.service))) {
      failed("the service ended at its start, status " + std::to_string(*leftovers.service_status) +
             (accepts(options.service_port) ? "; " + taken(options.service_port) : ""));
      return 1;
    }
    if (signals.stop_asked()) return stopped();
    if (Clock::now() > deadline)
      return failed("the service did not open port " + std::to_string(options.service_port) +
                    " within a minute");
    pollfd p{signals.fd(), POLLIN, 0};
    poll(&p, 1, 50);
    signals.take();
  }

  PageServer server(std::move(acceptor), pages_root / "site", builder.state());
  server.start();
  print(stdout, ready(options, pages_root / "site", leftovers.cluster));

  int status = 0;
  // server.stop() closes the event streams; io.stop() makes io.run() return without waiting for
  // the coroutines that are still suspended.
  const auto finish = [&](int s) {
    status = s;
    server.stop();
    io.stop();
  };
  // stream_descriptor closes what it is given, and `signals` and `watch` keep theirs, hence the
  // duplicates.
  asio::posix::stream_descriptor signal_events(io, dup(signals.fd()));
  asio::posix::stream_descriptor file_events(io, dup(watch->fd()));
  asio::steady_timer settle(io);
  // The lambda is handed over uncalled, so co_spawn keeps its captures for as long as the
  // coroutine lives. What they refer to are locals of run(), which outlast io.run().
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto [ec] =
              co_await signal_events.async_wait(asio::posix::descriptor_base::wait_read, runtime::as_values);
          if (ec) co_return;
          if (signals.take()) {
            finish(0);
            co_return;
          }
          // A wake that is no request to stop may be the end of a child, so the service is asked
          // after each.
          if ((leftovers.service_status = ended(*leftovers.service))) {
            failed("the service ended, status " + std::to_string(*leftovers.service_status) +
                   "; the preview stops with it");
            finish(*leftovers.service_status == 0 ? 0 : 1);
            co_return;
          }
        }
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto [ec] =
              co_await file_events.async_wait(asio::posix::descriptor_base::wait_read, runtime::as_values);
          if (ec) co_return;
          // The descriptor may wake for something other than a save of this file; then nothing is
          // rebuilt.
          if (!watch->saved()) continue;
          // A save may take an editor a few steps (a backup, the new file, a rename): they make one.
          settle.expires_after(30ms);
          co_await settle.async_wait(runtime::as_values);
          // Takes the events of those 30 ms, so that one save makes one rebuild. It comes before
          // the file is read: a later save leaves a new event and is picked up on the next turn.
          watch->saved();
          // Blocks this thread until the pages are written, and nothing suspends before set(): no
          // request is answered with the new files and the old build id.
          builder.rebuild(owner_url);
          // Also after a failure: the state then carries the problem for the banner.
          server.set(builder.state());
        }
      },
      asio::detached);
  io.run();
  // The work announced here is done by the destructors after the return, `leftovers` stopping the
  // service before its database.
  print(stdout, "stopping: the service, the page and the preview's database\n");
  return status;
}

}  // namespace preview
