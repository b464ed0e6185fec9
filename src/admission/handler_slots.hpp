#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "runtime/asio.hpp"

namespace admission {

// The work of handlers across the process, in units: a handler takes as many as the size of the answer
// it is expected to make calls for (a large document takes far more memory while it is made), and no
// more than `capacity` are taken at once. Past that, requests wait, and the next to go is the one whose
// client address has cost least of late (the units granted to it, decayed with a half-life of a few
// seconds), and within that address the connection that has cost least: a light client goes ahead of
// heavy ones however many addresses they come from, and a light connection ahead of heavy ones from the
// same address (behind a proxy every client is one). The pool serves statements first come first
// served, so without this a host that opens many connections would put all its work ahead of
// everyone else's, and the pool's line stays short.
class HandlerSlots {
 public:
  // Units held; given back when destroyed.
  class Slot {
   public:
    Slot() = default;
    Slot(HandlerSlots* owner, std::size_t units) : owner_(owner), units_(units) {}
    Slot(Slot&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), units_(std::exchange(other.units_, 0)) {}
    Slot& operator=(Slot&& other) noexcept {
      std::swap(owner_, other.owner_);
      std::swap(units_, other.units_);
      return *this;
    }
    ~Slot() {
      if (owner_) owner_->release(units_);
    }

   private:
    HandlerSlots* owner_ = nullptr;
    std::size_t units_ = 0;
  };

  explicit HandlerSlots(std::size_t capacity) : capacity_(capacity) {}
  HandlerSlots(const HandlerSlots&) = delete;
  HandlerSlots& operator=(const HandlerSlots&) = delete;

  // The process's slots.
  static HandlerSlots& process();
  std::size_t capacity() const { return capacity_; }

  // `units` (at most the capacity) at once, if they are free and nobody waits.
  std::optional<Slot> try_acquire(std::size_t units);
  // Waits for `units` for a request from `client` (an IPv4 address as a number) on `connection` (any
  // number that tells the address's connections apart), until `deadline`: then throws Overloaded.
  // Cancellable (its coroutine's cancellation slot): a request whose client has gone leaves the line
  // at once.
  asio::awaitable<Slot> acquire(std::uint32_t client, std::uint64_t connection, std::size_t units,
                                std::chrono::steady_clock::time_point deadline);

  std::size_t running() const;
  std::size_t waiting() const;

  struct Waiter;

 private:
  void release(std::size_t units);
  // Parks `waiter` in its address's line until it is granted its units or withdrawn (by cancellation).
  asio::awaitable<void> wait_turn(Waiter& waiter);
  void withdraw(Waiter& waiter);
  // Under mutex_: grants waiters in turn while the next one's units are free.
  void grant();
  // Under mutex_: what a unit granted `now` weighs (see address_usage_).
  double weight(std::chrono::steady_clock::time_point now);
  // Under mutex_: forgets the usage of those that have cost next to nothing for a while.
  void forget(std::chrono::steady_clock::time_point now, double weight);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  // Read and, while nobody waits, changed without the lock: most requests go straight in.
  std::atomic<std::size_t> running_{0};  // units taken
  std::atomic<std::size_t> waiting_{0};  // waiters, changed under mutex_
  std::uint64_t arrivals_ = 0;
  // Within one address the line to go next is the one whose first waiter asks for fewest units, then
  // of the connection that has cost least, then the earliest: an order that the passing of time does
  // not change, so each address keeps its lines sorted, and choosing the next waiter looks at one line
  // per address (thousands of connections may wait at once).
  using Key = std::tuple<std::size_t, double, std::uint64_t, std::uint64_t>;  // units, cost, arrival, id
  struct Line {
    std::deque<Waiter*> waiters;  // in arrival order
    Key key;                      // as filed in its address's order
  };
  struct Address {
    std::unordered_map<std::uint64_t, Line> lines;  // by connection
    std::set<Key> order;
  };
  std::unordered_map<std::uint32_t, Address> lines_;
  // Under mutex_: files `line` (of `connection`, not empty) in its address's order by its first waiter.
  void file(Address& address, std::uint64_t connection, Line& line);
  // Under mutex_: takes `waiter` out of its line, refiling or dropping the line and the address.
  void unfile(const Waiter& waiter);
  // What each address and connection has cost: the units granted to it, each weighed by when
  // (weight()), so that what was granted long ago counts for little against what was granted lately.
  std::unordered_map<std::uint32_t, double> address_usage_;
  std::unordered_map<std::uint64_t, double> connection_usage_;
  std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_forget_{};
};

}  // namespace admission
