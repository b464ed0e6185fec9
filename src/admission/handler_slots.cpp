#include "admission/handler_slots.hpp"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <cmath>
#include <tuple>

#include "admission/overloaded.hpp"
#include "metrics/metrics.hpp"
#include "runtime/deadline.hpp"
#include "runtime/parked.hpp"

namespace admission {

namespace {
// Small answers take one unit each. A handler holds its unit while it waits for the pool and for its
// thread to resume it, which under a burst of new connections is most of its time: with 64, one host's
// 16,000 one-request connections a second kept 10,000 requests in line however fast they were let in.
// A large document takes a unit per 32 KiB or more (answer_units.hpp): as many of the largest as the
// pool can serve are made at once, within a bound on their bytes.
constexpr std::size_t k_process_units = 256;
// How fast what a client has cost is forgotten: long enough to tell a steady heavy client from a light
// one, short enough that a burst is not held against a client for long.
constexpr std::chrono::duration<double> k_half_life = std::chrono::seconds(2);
constexpr auto k_forget_interval = std::chrono::seconds(5);
}  // namespace

struct HandlerSlots::Waiter {
  std::uint32_t client;
  std::uint64_t connection;
  std::size_t units;
  std::uint64_t arrival = 0;
  std::unique_ptr<runtime::Parked> resume;
  bool granted = false;
};

HandlerSlots& HandlerSlots::process() {
  static HandlerSlots slots(k_process_units);
  return slots;
}

std::optional<HandlerSlots::Slot> HandlerSlots::try_acquire(std::size_t units) {
  if (waiting_.load() > 0) return std::nullopt;
  std::size_t running = running_.load();
  do {
    if (running + units > capacity_) return std::nullopt;
  } while (!running_.compare_exchange_weak(running, running + units));
  return Slot(this, units);
}

asio::awaitable<HandlerSlots::Slot> HandlerSlots::acquire(std::uint32_t client, std::uint64_t connection,
                                                          std::size_t units,
                                                          std::chrono::steady_clock::time_point deadline) {
  Waiter waiter{client, connection, std::min(units, capacity_), 0, nullptr, false};
  co_await runtime::until_deadline(wait_turn(waiter), deadline);
  // A turn that came as the wait ended is taken all the same: the units are this request's now.
  if (waiter.granted) co_return Slot(this, waiter.units);
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
  metrics::count(metrics::Event::handler_slots_timeout);
  throw Overloaded("no handler slot came in time");
}

asio::awaitable<void> HandlerSlots::wait_turn(Waiter& waiter) {
  co_await runtime::wait_in_line(
      [this, &waiter](std::unique_ptr<runtime::Parked> resume) {
        std::lock_guard lock(mutex_);
        waiter.resume = std::move(resume);
        waiter.arrival = arrivals_++;
        auto& address = lines_[waiter.client];
        auto& line = address.lines[waiter.connection];
        line.waiters.push_back(&waiter);
        if (line.waiters.size() == 1) file(address, waiter.connection, line);
        ++waiting_;
        // Units given back since try_acquire looked.
        grant();
      },
      [this, &waiter] { withdraw(waiter); });
}

void HandlerSlots::release(std::size_t units) {
  running_.fetch_sub(units);
  // A waiter counts itself before it looks at what is free, and this looks after giving back: one of
  // the two sees the other.
  if (waiting_.load() == 0) return;
  std::lock_guard lock(mutex_);
  grant();
}

double HandlerSlots::weight(std::chrono::steady_clock::time_point now) {
  // Costs are kept as if counted at epoch_: a unit granted later weighs more, by 2 per half-life, which
  // orders them as decayed costs would without decaying each one. Rebased before the weights overflow.
  double w = std::exp2((now - epoch_) / k_half_life);
  if (w > 0x1p64) {
    for (auto& entry : address_usage_) entry.second /= w;
    for (auto& entry : connection_usage_) entry.second /= w;
    epoch_ = now;
    w = 1;
    // The lines were filed by the costs as they stood.
    for (auto& [client, address] : lines_) {
      address.order.clear();
      for (auto& [connection, line] : address.lines) file(address, connection, line);
    }
  }
  return w;
}

void HandlerSlots::file(Address& address, std::uint64_t connection, Line& line) {
  const auto cost = connection_usage_.find(connection);
  const Waiter& first = *line.waiters.front();
  line.key =
      Key(first.units, cost == connection_usage_.end() ? 0.0 : cost->second, first.arrival, connection);
  address.order.insert(line.key);
}

void HandlerSlots::unfile(const Waiter& waiter) {
  auto by_address = lines_.find(waiter.client);
  auto& address = by_address->second;
  auto by_connection = address.lines.find(waiter.connection);
  auto& line = by_connection->second;
  const bool first = line.waiters.front() == &waiter;
  if (first) {
    address.order.erase(line.key);
    line.waiters.pop_front();
  } else {
    line.waiters.erase(std::find(line.waiters.begin(), line.waiters.end(), &waiter));
  }
  if (line.waiters.empty())
    address.lines.erase(by_connection);
  else if (first)
    file(address, waiter.connection, line);
  if (address.lines.empty()) lines_.erase(by_address);
}

void HandlerSlots::forget(std::chrono::steady_clock::time_point now, double w) {
  if (now - last_forget_ < k_forget_interval) return;
  last_forget_ = now;
  auto prune = [w](auto& usage) {
    for (auto it = usage.begin(); it != usage.end();)
      it = it->second < 0.01 * w ? usage.erase(it) : std::next(it);
  };
  prune(address_usage_);
  prune(connection_usage_);
}

void HandlerSlots::grant() {
  // The waiter of the address that would have cost least with it, and within it of the connection that
  // would; the earliest when they are even. A large request chosen waits for its units rather than let
  // smaller ones by, so that it is not passed over for good.
  const auto now = std::chrono::steady_clock::now();
  const double w = weight(now);
  while (!lines_.empty()) {
    Waiter* next = nullptr;
    std::tuple<double, double, std::uint64_t> best;
    for (auto& [client, address] : lines_) {
      const auto usage = address_usage_.find(client);
      const double cost = usage == address_usage_.end() ? 0.0 : usage->second;
      // Each as it would stand with the waiter's units granted: among newcomers, small requests first.
      const auto& [units, connection_cost, arrival, connection] = *address.order.begin();
      const double weighed = w * static_cast<double>(units);
      const std::tuple key(cost + weighed, connection_cost + weighed, arrival);
      if (!next || key < best) {
        next = address.lines.find(connection)->second.waiters.front();
        best = key;
      }
    }
    std::size_t running = running_.load();
    bool fits;
    do {
      fits = running + next->units <= capacity_;
    } while (fits && !running_.compare_exchange_weak(running, running + next->units));
    if (!fits) break;
    address_usage_[next->client] += w * static_cast<double>(next->units);
    // Before the line is refiled by its next waiter, at the connection's new cost.
    connection_usage_[next->connection] += w * static_cast<double>(next->units);
    unfile(*next);
    --waiting_;
    next->granted = true;
    next->resume->complete();
  }
  forget(now, w);
}

void HandlerSlots::withdraw(Waiter& waiter) {
  {
    std::lock_guard lock(mutex_);
    if (waiter.granted) return;
    auto by_address = lines_.find(waiter.client);
    if (by_address == lines_.end()) return;
    auto& lines = by_address->second.lines;
    auto by_connection = lines.find(waiter.connection);
    if (by_connection == lines.end()) return;
    auto& line = by_connection->second.waiters;
    if (std::find(line.begin(), line.end(), &waiter) == line.end()) return;
    unfile(waiter);
    --waiting_;
    // A large request that blocked the others may have gone.
    grant();
  }
  waiter.resume->complete();
}

std::size_t HandlerSlots::running() const {
  return running_.load(std::memory_order_relaxed);
}

std::size_t HandlerSlots::waiting() const {
  return waiting_.load(std::memory_order_relaxed);
}

}  // namespace admission
