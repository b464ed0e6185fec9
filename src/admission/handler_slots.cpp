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
// Small answers take one unit each: 64 keep the pool's five connections busy with statements while
// other handlers map rows and write JSON, for as many clients as a busy site has at once. A large
// document takes a unit per 128 KiB, so that three or so of 2 MB are made at a time, about 10 MB each.
constexpr std::size_t k_process_units = 64;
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
  std::lock_guard lock(mutex_);
  if (waiting_ > 0 || running_ + units > capacity_) return std::nullopt;
  running_ += units;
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
        lines_[waiter.client][waiter.connection].push_back(&waiter);
        ++waiting_;
        // Units given back since try_acquire looked.
        grant();
      },
      [this, &waiter] { withdraw(waiter); });
}

void HandlerSlots::release(std::size_t units) {
  std::lock_guard lock(mutex_);
  running_ -= units;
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
  }
  return w;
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
  auto cost_of = [](const auto& usage, auto key) {
    const auto it = usage.find(key);
    return it == usage.end() ? 0.0 : it->second;
  };
  while (!lines_.empty()) {
    Waiter* next = nullptr;
    std::tuple<double, double, std::uint64_t> best;
    for (auto& [client, connections] : lines_) {
      const double address = cost_of(address_usage_, client);
      for (auto& [connection, line] : connections) {
        // Each as it would stand with the waiter's units granted: among newcomers, small requests first.
        const double units = w * static_cast<double>(line.front()->units);
        const std::tuple key(address + units, cost_of(connection_usage_, connection) + units,
                             line.front()->arrival);
        if (!next || key < best) {
          next = line.front();
          best = key;
        }
      }
    }
    if (running_ + next->units > capacity_) break;
    auto by_address = lines_.find(next->client);
    auto by_connection = by_address->second.find(next->connection);
    by_connection->second.pop_front();
    if (by_connection->second.empty()) by_address->second.erase(by_connection);
    if (by_address->second.empty()) lines_.erase(by_address);
    address_usage_[next->client] += w * static_cast<double>(next->units);
    connection_usage_[next->connection] += w * static_cast<double>(next->units);
    --waiting_;
    running_ += next->units;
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
    auto by_connection = by_address->second.find(waiter.connection);
    if (by_connection == by_address->second.end()) return;
    auto& line = by_connection->second;
    const auto at = std::find(line.begin(), line.end(), &waiter);
    if (at == line.end()) return;
    line.erase(at);
    if (line.empty()) by_address->second.erase(by_connection);
    if (by_address->second.empty()) lines_.erase(by_address);
    --waiting_;
    // A large request that blocked the others may have gone.
    grant();
  }
  waiter.resume->complete();
}

std::size_t HandlerSlots::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::size_t HandlerSlots::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace admission
