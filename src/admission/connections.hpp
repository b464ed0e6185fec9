#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace admission {

// The connections of the process, each holding a descriptor and some memory. Idle keep-alive
// connections stay open as long as their clients like, but not at the cost of new ones: when the
// descriptors, or the memory connections hold, near their limit, the connections idle for longest are
// closed first. One address may hold only so many (a host could otherwise take every descriptor, and
// nobody else could connect at all): past that, a new one takes the place of the address's oldest that
// is not serving a request (idle, or with a request still unfinished), so that a client behind the
// same address (a proxy's, say) still gets in; only when every one of them is serving is the new one
// closed unread.
class Connections {
  struct Entry;

 public:
  struct Limits {
    std::size_t descriptors;  // how many the connections may hold: the process's limit, less its own
    std::size_t per_address = 2048;
    // Connection memory beyond each one's small read buffer (large heads, mostly).
    std::size_t memory = 96 * 1024 * 1024;
    // Closed at once when room is needed, so that a burst of new connections does not make room one
    // by one.
    std::size_t room_at_once = 256;
  };

  explicit Connections(Limits limits) : limits_(limits) {}
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // The process's, its descriptor limit read at first use, less what reserve_descriptors() keeps.
  static Connections& process();
  // Keeps `n` descriptors of the process's limit from its connections: those it holds already and
  // those the database connections need, so that a crowd of clients cannot take them. Called before the
  // first connection.
  static void reserve_descriptors(std::size_t n);
  // Whether `more` connections still fit in the descriptors the connections may hold: past that, the
  // listener leaves the next ones waiting in the kernel's queue until one closes.
  bool room_for(std::size_t more) const {
    return held_.load(std::memory_order_relaxed) + more < limits_.descriptors;
  }

  // One connection, counted while it lives. Used on the connection's executor only.
  class Connection {
   public:
    // Empty (false) when its address already holds its share: the caller closes the socket.
    Connection(Connections& all, std::uint32_t client, boost::asio::any_io_executor executor);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    explicit operator bool() const { return entry_ != nullptr; }

    // What closes the connection, if it is chosen to go (runs on its executor); null once the
    // connection is ending.
    void on_close(std::function<void()> close);
    // At rest: nothing under way, nothing to send; these go first when room is needed.
    void idle(bool at_rest);
    // An HTTP/2 connection whose preface is in and whose first request is not: a client sends it
    // right after, so it is not taken for its address's newcomer in that moment.
    void request_due(bool due);
    // Serving: a whole request in, its answer being made or sent. Never closed for another connection
    // of its address.
    void serving(bool now);
    // The memory the connection holds beyond its base: false, counting nothing, when that would take the
    // process's total past its limit.
    bool hold(std::size_t bytes);

   private:
    Connections* all_;
    std::shared_ptr<Entry> entry_;
    std::list<std::shared_ptr<Entry>>::iterator place_;
    std::list<std::shared_ptr<Entry>>::iterator in_address_;
  };

  std::size_t open() const;
  // A number no other connection of the process has had.
  static std::uint64_t next_id();

  // The service is stopping: from now on every connection closes once at rest (those at rest now at
  // once), each after the answers to what it has read. The sessions look at draining() to stop keeping
  // connections alive (HTTP/1) and to announce their last stream (HTTP/2).
  void drain();
  static bool draining() { return draining_.load(std::memory_order_relaxed); }

 private:
  using Clock = std::chrono::steady_clock;
  // Whether a stopping service closes `e` now: at rest, and heard from or silent past a moment.
  static bool drained_now(const Entry& e);
  // Under mutex_: closes the longest-idle connections when descriptors or memory near their limits.
  void make_room();
  void report(const char* what);
  // What a connection chosen to close may have begun meanwhile that saves it.
  enum class Spare { none, at_work, serving };
  // Closes `chosen` on its executor, unless it has begun what `spare` names; one spared from serving
  // hands its turn to another of its address, `retries` times at most.
  void close_later(const std::shared_ptr<Entry>& chosen, Spare spare, int retries = 0);
  // Under mutex_: of `mine` (an address's connections, oldest first), one to close for a newcomer: not
  // serving, not closing already, and not a newcomer itself that has sent nothing yet; settled if one
  // is, else just active but with no request due; null when the first few looked at are none of those.
  static std::shared_ptr<Entry> replaceable(std::list<std::shared_ptr<Entry>>& mine);

  static inline std::atomic<bool> draining_{false};
  const Limits limits_;
  mutable std::mutex mutex_;
  std::list<std::shared_ptr<Entry>> entries_;
  // Each address's connections, oldest first (those passed over for a newcomer go to the back).
  std::unordered_map<std::uint32_t, std::list<std::shared_ptr<Entry>>> per_address_;
  std::size_t memory_ = 0;
  std::atomic<std::size_t> held_{0};  // entries_.size(), for room_for() without the lock
  Clock::time_point last_room_{};
  Clock::time_point last_report_{};
};

}  // namespace admission
