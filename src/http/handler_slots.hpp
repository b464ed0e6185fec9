#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace http {

namespace asio = boost::asio;

// The work of handlers across the process, in units: a handler takes as many as the size of the answer
// it is expected to make calls for (a large document takes far more memory while it is made), and no
// more than `capacity` are taken at once. Past that, requests wait their turn, one client address after
// another. The pool serves statements first come first served, so without this a host that opens many
// connections would put all its work ahead of everyone else's; with it, another host's request waits
// for at most one of that host's handlers, and the pool's line stays short.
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
  // Waits for `units` for a request from `client` (an IPv4 address as a number), until `deadline`: then
  // throws Overloaded. Cancellable (its coroutine's cancellation slot): a request whose client has gone
  // leaves the line at once.
  asio::awaitable<Slot> acquire(std::uint32_t client, std::size_t units,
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

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t running_ = 0;  // units taken
  std::size_t waiting_ = 0;  // waiters
  // Per address, its waiters in arrival order; `turns` holds each address with waiters once, next first.
  std::unordered_map<std::uint32_t, std::deque<Waiter*>> lines_;
  std::deque<std::uint32_t> turns_;
};

}  // namespace http
