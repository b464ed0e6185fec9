#pragma once

#include <boost/asio/awaitable.hpp>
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

// Handlers at work across the process, at most `capacity` at once; past that, requests wait their turn,
// one client address after another. The pool serves statements first come first served, so without
// this a host that opens many connections would put all its work ahead of everyone else's; with it,
// another host's request waits for at most one of that host's handlers, and the pool's line stays
// short.
class HandlerSlots {
 public:
  // One slot held; given back when destroyed.
  class Slot {
   public:
    Slot() = default;
    explicit Slot(HandlerSlots* owner) : owner_(owner) {}
    Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Slot& operator=(Slot&& other) noexcept {
      std::swap(owner_, other.owner_);
      return *this;
    }
    ~Slot() {
      if (owner_) owner_->release();
    }

   private:
    HandlerSlots* owner_ = nullptr;
  };

  explicit HandlerSlots(std::size_t capacity) : capacity_(capacity) {}
  HandlerSlots(const HandlerSlots&) = delete;
  HandlerSlots& operator=(const HandlerSlots&) = delete;

  // The process's slots.
  static HandlerSlots& process();

  // A slot at once, if one is free and nobody waits.
  std::optional<Slot> try_acquire();
  // Waits for a slot for a request from `client` (an IPv4 address as a number). Cancellable (its
  // coroutine's cancellation slot): a request whose client has gone leaves the line at once.
  asio::awaitable<Slot> acquire(std::uint32_t client);

  std::size_t running() const;
  std::size_t waiting() const;

  struct Waiter;

 private:
  void release();
  void withdraw(Waiter& waiter);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t running_ = 0;
  std::size_t waiting_ = 0;
  // Per address, its waiters in arrival order; `turns` holds each address with waiters once, next first.
  std::unordered_map<std::uint32_t, std::deque<Waiter*>> lines_;
  std::deque<std::uint32_t> turns_;
};

}  // namespace http
