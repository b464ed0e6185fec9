#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "runtime/asio.hpp"

namespace admission {

// Answers rendered but not yet handed to the kernel, across every connection of the process. A client
// that stops reading pins whole answers, and clients are many: past the limit, new requests wait to be
// served, and the connection that has taken no byte for longest (at least `min_stall`) is shed: closed,
// its answers freed. A reader that makes progress is never shed before one that does not.
class OutputBudget {
  struct Entry;

 public:
  struct Limits {
    std::size_t unsent = 64 * 1024 * 1024;
    std::chrono::milliseconds min_stall{250};
  };

  explicit OutputBudget(Limits limits) : limits_(limits) {}
  OutputBudget(const OutputBudget&) = delete;
  OutputBudget& operator=(const OutputBudget&) = delete;

  // The one budget of the process.
  static OutputBudget& process();

  bool over() const { return unsent_.load(std::memory_order_relaxed) > limits_.unsent; }
  std::size_t unsent() const { return unsent_.load(std::memory_order_relaxed); }

  // Returns once the process is under the limit, shedding stalled connections meanwhile; throws
  // Overloaded at `deadline`, if any. Cancellable.
  asio::awaitable<void> admit(
      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

  // One connection's share. Used on the connection's executor only.
  class Account {
   public:
    // `shed` runs on `executor` when the budget sheds this connection; it must close the connection.
    Account(OutputBudget& budget, asio::any_io_executor executor, std::function<void()> shed);
    ~Account();
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // An answer of `n` bytes is ready to go.
    void add(std::size_t n);
    // `n` of them went to the kernel (progress) or were dropped with their stream.
    void taken(std::size_t n, bool progress = true);
    // Everything still unsent is dropped (the connection ends).
    void clear();
    std::size_t unsent() const;

   private:
    OutputBudget& budget_;
    std::shared_ptr<Entry> entry_;
    std::list<std::shared_ptr<Entry>>::iterator place_;
  };

 private:
  using Clock = std::chrono::steady_clock;
  // Sheds the longest-stalled connections until what they hold brings the total under the limit.
  void relieve();

  const Limits limits_;
  std::atomic<std::size_t> unsent_{0};
  std::atomic<Clock::rep> last_relief_{0};
  std::mutex mutex_;
  std::list<std::shared_ptr<Entry>> accounts_;
};

}  // namespace admission
