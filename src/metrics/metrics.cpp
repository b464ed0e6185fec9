/*
 * Counts what the server does and renders it as Prometheus text. Once enable() has run, each
 * recording call adds to counters that belong to the calling thread, so threads counting at once
 * neither wait for nor overwrite each other. exposition() sums those counters across threads under
 * the registry's mutex, then formats the totals after letting it go. Open connections are kept in
 * one shared number instead, and registered readings are called at scrape time. A route pattern is
 * first turned into a small index by route(), which request() then takes.
 */
#include "metrics/metrics.hpp"

#include <array>
#include <charconv>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace metrics {

namespace {

// Index 0 is "none" and index 31 "other", which leaves 1 to 30 for patterns of their own. The
// fixed size bounds both a shard's memory and the number of series a scrape can print.
constexpr std::size_t k_routes = 32;  // "no route", the patterns, and "other" for any past the rest
constexpr std::size_t k_protocols = 3;
// A status's position here is its slot in the request counters, and exposition() turns the slot
// back into the number through the same array.
constexpr std::array<unsigned, 7> k_statuses{200, 400, 404, 405, 431, 500, 503};
constexpr std::size_t k_status_slots = k_statuses.size() + 1;  // the last: any other status

// Upper bounds in microseconds, and as the exposition spells them.
constexpr std::array<std::int64_t, 15> k_latency_bounds{
    500,     1'000,   2'500,     5'000,     10'000,    25'000,     50'000,    100'000,
    250'000, 500'000, 1'000'000, 2'500'000, 5'000'000, 10'000'000, 30'000'000};
// Entry i is bound i in seconds: 2'500 microseconds is "0.0025". The two arrays have to change
// together, or buckets are printed under the wrong bound.
constexpr std::array<std::string_view, 15> k_latency_le{"0.0005", "0.001", "0.0025", "0.005", "0.01",
                                                        "0.025",  "0.05",  "0.1",    "0.25",  "0.5",
                                                        "1",      "2.5",   "5",      "10",    "30"};
// Starts at 50 microseconds, ten times finer than the request bounds.
constexpr std::array<std::int64_t, 16> k_wait_bounds{
    50,     100,    250,     500,     1'000,   2'500,     5'000,     10'000,
    25'000, 50'000, 100'000, 250'000, 500'000, 1'000'000, 5'000'000, 30'000'000};
constexpr std::array<std::string_view, 16> k_wait_le{
    "0.00005", "0.0001", "0.00025", "0.0005", "0.001", "0.0025", "0.005", "0.01",
    "0.025",   "0.05",   "0.1",     "0.25",   "0.5",   "1",      "5",     "30"};

// Written by its one thread only, so a plain load and store do; others read it while it is written.
struct Cell {
  std::atomic<std::uint64_t> value{0};
  // Not an atomic increment: a second writer could load the same value and one of the two
  // additions would be lost. Each thread therefore adds only to the shard that shard() gives it.
  void add(std::uint64_t n) {
    value.store(value.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
  std::uint64_t get() const { return value.load(std::memory_order_relaxed); }
};

// Each bucket holds only the observations that fell between its bound and the one before;
// append_histogram makes them cumulative. There is no cell for the count, since it is the sum of
// the buckets.
template <std::size_t Buckets>
struct Histogram {
  std::array<Cell, Buckets + 1> buckets;  // the last: past every bound
  Cell sum_us;
};

// One thread's counters. The requests are a three-dimensional table laid flat, with status varying
// fastest, then protocol, then route; request() and exposition() must compute the index alike.
struct Shard {
  std::array<Cell, k_routes * k_protocols * k_status_slots> requests;
  std::array<Histogram<k_latency_bounds.size()>, k_routes> latency;
  Histogram<k_wait_bounds.size()> pool_wait;
  std::array<Cell, static_cast<std::size_t>(Event::count_)> events;
};

struct Reading {
  std::string name, help;
  Kind kind;
  std::function<double()> read;
};

// Never destroyed: a thread may still count while the process exits.
struct Registry {
  std::mutex mutex;
  // A shard stays after its thread has ended, so that what the thread counted remains in the
  // totals and a counter does not fall between scrapes.
  std::vector<std::unique_ptr<Shard>> shards;
  std::vector<std::string> routes{"none"};
  // A deque because push_back leaves references to existing elements valid, where a vector could
  // move them while a scrape holds pointers.
  std::deque<Reading> readings;  // only added to: a scrape reads them outside the lock
  // Written by many threads, hence the real atomic additions in connection_opened() and
  // connection_closed(). The mutex does not guard it.
  std::atomic<std::int64_t> connections{0};
};
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// The first call in a thread allocates its shard and registers it under the mutex; later calls
// only read the thread-local pointer and take no lock.
Shard& shard() {
  thread_local Shard* mine = nullptr;
  if (!mine) {
    auto fresh = std::make_unique<Shard>();
    mine = fresh.get();
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.shards.push_back(std::move(fresh));
  }
  return *mine;
}

std::size_t status_slot(unsigned status) {
  for (std::size_t i = 0; i < k_statuses.size(); ++i)
    if (k_statuses[i] == status) return i;
  return k_statuses.size();
}

// Bounds are inclusive: with the latency bounds, 500 microseconds lands in bucket 0 and 501 in
// bucket 1, while anything over 30 seconds runs off the end into bucket N. A negative duration
// counts as 0, as it would otherwise wrap to a huge number in the unsigned sum.
template <std::size_t N>
void observe(Histogram<N>& h, const std::array<std::int64_t, N>& bounds, Clock::duration d) {
  const std::int64_t us =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(d).count());
  std::size_t b = 0;
  while (b < N && us > bounds[b]) ++b;
  h.buckets[b].add(1);
  h.sum_us.add(static_cast<std::uint64_t>(us));
}

// to_chars gives the shortest text that reads back as the same double, and ignores the locale, so
// the decimal point cannot turn into a comma. Should it fail, nothing is appended.
void append_number(std::string& out, double value) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, ec == std::errc() ? end : buffer);
}

// Keeps integer counts out of the double overload, which would round above 2^53 and may choose
// exponent notation.
void append_number(std::string& out, std::uint64_t value) {
  out.append(std::to_string(value));
}

// Goes once before a family's series, even when no series follows.
void head(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// A family of one series without labels.
void single(std::string& out, std::string_view name, std::string_view type, std::string_view help,
            double value) {
  head(out, name, type, help);
  out.append(name).push_back(' ');
  append_number(out, value);
  out.push_back('\n');
}

// Backslash, quote and newline are the characters the text format wants escaped inside a label
// value; a raw one would end the value or the line early.
void append_label_value(std::string& out, std::string_view value) {
  for (const char c : value) {
    if (c == '\\' || c == '"')
      out.push_back('\\'), out.push_back(c);
    else if (c == '\n')
      out.append("\\n");
    else
      out.push_back(c);
  }
}

// The label comes ready-made, as name="value" with its value escaped, or empty for a family
// without labels. Buckets 3, 0, 2 are printed as 3, 3, 5, because each le series includes all the
// smaller ones. The last is "+Inf", and _count repeats its value, so the two agree even if other
// threads were counting during the scrape.
template <std::size_t N>
void append_histogram(std::string& out, std::string_view name, std::string_view label,
                      const std::array<std::string_view, N>& le,
                      const std::array<std::uint64_t, N + 1>& buckets, std::uint64_t sum_us) {
  std::uint64_t cumulative = 0;
  const std::string prefix = label.empty() ? std::string("{") : std::string("{").append(label).append(",");
  for (std::size_t b = 0; b <= N; ++b) {
    cumulative += buckets[b];
    out.append(name).append("_bucket").append(prefix).append("le=\"");
    out.append(b < N ? le[b] : std::string_view("+Inf")).append("\"} ");
    append_number(out, cumulative);
    out.push_back('\n');
  }
  const std::string braces = label.empty() ? std::string() : std::string("{").append(label).append("}");
  out.append(name).append("_sum").append(braces).append(" ");
  // Summed in whole microseconds and divided only here: 1'500'000 becomes 1.5 seconds.
  append_number(out, static_cast<double>(sum_us) / 1e6);
  out.append("\n").append(name).append("_count").append(braces).append(" ");
  append_number(out, cumulative);
  out.push_back('\n');
}

// Indexed by the numeric value of Protocol, so the order must follow that enum.
constexpr std::array<std::string_view, k_protocols> k_protocol_names{"HTTP/1.0", "HTTP/1.1", "HTTP/2"};

}  // namespace

// Until this runs, the recording calls return without touching a shard, while route() and
// reading() register regardless. It belongs before the first connection: one opened earlier but
// closed later would be subtracted without having been added.
void enable() {
  detail::on.store(true, std::memory_order_relaxed);
}

// Gives the same index for the same pattern each time. It takes the mutex and searches linearly,
// so the index is better kept than looked up for each request.
std::size_t route(std::string_view pattern) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Starts at 1, so a pattern spelled "none" gets its own entry rather than sharing the one for
  // unmatched requests.
  for (std::size_t i = 1; i < r.routes.size(); ++i)
    if (r.routes[i] == pattern) return i;
  // With 31 names stored, the next new pattern adds "other" at index 31 and gets 31 back. From
  // then on the table is full, and every further new pattern gets 31 too.
  if (r.routes.size() == k_routes - 1) r.routes.emplace_back("other");
  if (r.routes.size() == k_routes) return k_routes - 1;
  r.routes.emplace_back(pattern);
  return r.routes.size() - 1;
}

void request(std::size_t route, Protocol protocol, unsigned status, Clock::duration took) {
  if (!enabled()) return;
  auto& s = shard();
  // Keeps an index past the table from writing outside the arrays.
  route = std::min(route, k_routes - 1);
  // For route 2, a protocol of value 1 and status 404 (slot 2), the cell is (2 * 3 + 1) * 8 + 2 =
  // 58.
  s.requests[(route * k_protocols + static_cast<std::size_t>(protocol)) * k_status_slots +
             status_slot(status)]
      .add(1);
  observe(s.latency[route], k_latency_bounds, took);
}

void count(Event event) {
  if (!enabled()) return;
  shard().events[static_cast<std::size_t>(event)].add(1);
}

void pool_wait(Clock::duration waited) {
  if (!enabled()) return;
  observe(shard().pool_wait, k_wait_bounds, waited);
}

void connection_opened() {
  if (enabled()) registry().connections.fetch_add(1, std::memory_order_relaxed);
}

void connection_closed() {
  if (enabled()) registry().connections.fetch_sub(1, std::memory_order_relaxed);
}

// The function is kept for the life of the process and called on each scrape, in the scraping
// thread, so whatever it captures must live that long. Scrapes running at once may call it at
// once.
void reading(std::string name, std::string help, Kind kind, std::function<double()> read) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.readings.push_back({std::move(name), std::move(help), kind, std::move(read)});
}

// Totals are not a snapshot of one instant: cells are read one after another while their threads
// go on counting, so a request may show in one family and not yet in another.
std::string exposition() {
  auto& r = registry();
  std::array<std::uint64_t, k_routes * k_protocols * k_status_slots> requests{};
  std::array<std::array<std::uint64_t, k_latency_bounds.size() + 1>, k_routes> latency{};
  std::array<std::uint64_t, k_routes> latency_sum{};
  std::array<std::uint64_t, k_wait_bounds.size() + 1> wait{};
  std::uint64_t wait_sum = 0;
  std::array<std::uint64_t, static_cast<std::size_t>(Event::count_)> events{};
  std::vector<std::string> routes;
  std::vector<const Reading*> readings;
  {
    // Guards the lists of shards, routes and readings against growing during the walk; the cells
    // themselves are atomics and need no lock.
    std::lock_guard lock(r.mutex);
    for (const auto& s : r.shards) {
      for (std::size_t i = 0; i < requests.size(); ++i) requests[i] += s->requests[i].get();
      for (std::size_t i = 0; i < k_routes; ++i) {
        for (std::size_t b = 0; b < latency[i].size(); ++b) latency[i][b] += s->latency[i].buckets[b].get();
        latency_sum[i] += s->latency[i].sum_us.get();
      }
      for (std::size_t b = 0; b < wait.size(); ++b) wait[b] += s->pool_wait.buckets[b].get();
      wait_sum += s->pool_wait.sum_us.get();
      for (std::size_t i = 0; i < events.size(); ++i) events[i] += s->events[i].get();
    }
    // Copied, since a later route() may reallocate the vector. Readings need only their addresses.
    routes = r.routes;
    for (const auto& reading : r.readings) readings.push_back(&reading);
  }

  std::string out;
  head(out, "vitae_http_requests_total", "counter",
       "Requests the router answered, by route pattern (none: no route matched), protocol and status.");
  for (std::size_t route = 0; route < routes.size(); ++route) {
    for (std::size_t p = 0; p < k_protocols; ++p) {
      for (std::size_t st = 0; st < k_status_slots; ++st) {
        const std::uint64_t n = requests[(route * k_protocols + p) * k_status_slots + st];
        // Combinations never seen are left out; otherwise each route would print 24 series, mostly
        // zeros.
        if (n == 0) continue;
        out.append("vitae_http_requests_total{route=\"");
        append_label_value(out, routes[route]);
        out.append("\",protocol=\"").append(k_protocol_names[p]).append("\",status=\"");
        out.append(st < k_statuses.size() ? std::to_string(k_statuses[st]) : std::string("other"));
        out.append("\"} ");
        append_number(out, n);
        out.push_back('\n');
      }
    }
  }
  head(out, "vitae_http_request_duration_seconds", "histogram",
       "Time from a request's coming to the router to its answer being ready, by route pattern.");
  for (std::size_t route = 0; route < routes.size(); ++route) {
    std::uint64_t total = 0;
    for (const auto n : latency[route]) total += n;
    // A route without observations prints no histogram, unlike the pool wait below, which is
    // printed even when all zeros.
    if (total == 0) continue;
    std::string label = "route=\"";
    append_label_value(label, routes[route]);
    label.push_back('"');
    append_histogram(out, "vitae_http_request_duration_seconds", label, k_latency_le, latency[route],
                     latency_sum[route]);
  }
  head(out, "vitae_pool_wait_seconds", "histogram",
       "Time a statement waited for a pool connection, those that gave up included.");
  append_histogram(out, "vitae_pool_wait_seconds", "", k_wait_le, wait, wait_sum);

  const auto event = [&](Event e) { return events[static_cast<std::size_t>(e)]; };
  head(out, "vitae_unavailable_total", "counter",
       "Requests answered 503, by what they waited for when their time ran out.");
  const std::pair<std::string_view, Event> causes[] = {{"pool", Event::pool_timeout},
                                                       {"handler_slots", Event::handler_slots_timeout},
                                                       {"output_budget", Event::output_budget_timeout}};
  for (const auto& [cause, e] : causes) {
    out.append("vitae_unavailable_total{cause=\"").append(cause).append("\"} ");
    append_number(out, event(e));
    out.push_back('\n');
  }
  head(out, "vitae_pool_timeouts_total", "counter",
       "Statements given up at their deadline, by why: no connection could be opened (unreachable), the "
       "database had no connection slot free (slots_full), or the connections' statements did not finish "
       "in time (statements).");
  const std::pair<std::string_view, Event> pool_causes[] = {{"unreachable", Event::pool_timeout_unreachable},
                                                            {"slots_full", Event::pool_timeout_slots_full},
                                                            {"statements", Event::pool_timeout_statements}};
  for (const auto& [cause, e] : pool_causes) {
    out.append("vitae_pool_timeouts_total{cause=\"").append(cause).append("\"} ");
    append_number(out, event(e));
    out.push_back('\n');
  }
  single(out, "vitae_pool_reconnects_total", "counter",
         "Broken pool connections replaced, their statement run again on a fresh one.",
         static_cast<double>(event(Event::pool_reconnect)));
  single(out, "vitae_output_sheds_total", "counter",
         "Connections closed because their answers went unread while too many were unsent.",
         static_cast<double>(event(Event::output_shed)));
  single(out, "vitae_http2_refused_streams_total", "counter",
         "HTTP/2 streams refused (REFUSED_STREAM) while too many were open.",
         static_cast<double>(event(Event::stream_refused)));
  single(out, "vitae_http_refused_connections_total", "counter",
         "Connections closed unread because their address held its share, every one serving.",
         static_cast<double>(event(Event::connection_refused)));
  single(out, "vitae_http_connections_closed_for_room_total", "counter",
         "Connections chosen to close to make room: idle ones as descriptors or connection memory neared "
         "their limit, or one serving nobody for a newcomer of an address at its share.",
         static_cast<double>(event(Event::connection_made_room)));
  single(out, "vitae_http_open_connections", "gauge", "Connections open on the listeners.",
         static_cast<double>(r.connections.load(std::memory_order_relaxed)));

  // Called without the mutex held, so a slow reading does not hold up a thread registering its
  // shard, and one that itself calls into this namespace does not deadlock.
  for (const Reading* reading : readings)
    single(out, reading->name, reading->kind == Kind::counter ? "counter" : "gauge", reading->help,
           reading->read());
  return out;
}

}  // namespace metrics
