#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// What the process counts for an operator's scrape (opt-in). The hooks write to the calling thread's
// own shard, with no read-modify-write and no line shared with another thread; a scrape sums the shards.
// While metrics are off every hook is one load and a branch.
namespace metrics {

using Clock = std::chrono::steady_clock;

namespace detail {
inline std::atomic<bool> on{false};
}  // namespace detail

inline bool enabled() {
  return detail::on.load(std::memory_order_relaxed);
}
// Once, at start-up, before the first request.
void enable();

enum class Protocol : std::uint8_t { http10, http11, http2 };

// A route's number for request(): the same for the same pattern, however many routers name it. Past a
// few dozen patterns, all the rest share one ("other"). 0 is for requests that matched no route.
std::size_t route(std::string_view pattern);
inline constexpr std::size_t k_no_route = 0;

// A request the router answered: with `status`, `took` after it came to the router.
void request(std::size_t route, Protocol protocol, unsigned status, Clock::duration took);

// Things that happen and are only counted.
enum class Event : std::uint8_t {
  pool_reconnect,            // a broken connection replaced, its statement run again
  pool_timeout,              // 503: no pool connection, or no answer, came in time
  pool_timeout_unreachable,  // of which: no connection could be opened
  pool_timeout_slots_full,   // of which: the database had no connection slot free
  pool_timeout_statements,   // of which: the connections' statements did not finish in time
  handler_slots_timeout,     // 503: no handler slot came in time
  output_budget_timeout,     // 503: too many answers unread for too long
  output_shed,               // a connection closed by the output budget
  stream_refused,            // an HTTP/2 stream refused (REFUSED_STREAM): too many open
  connection_refused,        // a connection closed unread: its address holds its share
  connection_made_room,      // a connection closed to make room for others
  count_
};
void count(Event event);

// How long a statement waited for a pool connection (also when it gave up).
void pool_wait(Clock::duration waited);

// A statement's wait for a pool connection from `since`: counted at done(), when one is there (an opened
// one included), or when the statement goes without one.
class PoolWait {
 public:
  explicit PoolWait(Clock::time_point since) : since_(since) {}
  PoolWait(const PoolWait&) = delete;
  PoolWait& operator=(const PoolWait&) = delete;
  ~PoolWait() { done(); }
  void done() {
    if (since_ != Clock::time_point{} && enabled()) pool_wait(Clock::now() - since_);
    since_ = {};
  }

 private:
  Clock::time_point since_;
};

// Open connections of the listeners.
void connection_opened();
void connection_closed();

// A value read at scrape time from the part of the process that keeps it (main wires these).
enum class Kind : std::uint8_t { gauge, counter };
void reading(std::string name, std::string help, Kind kind, std::function<double()> read);

// The Prometheus text exposition (format 0.0.4) of everything above.
std::string exposition();

}  // namespace metrics
