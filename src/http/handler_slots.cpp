#include "http/handler_slots.hpp"

#include <algorithm>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "http/overloaded.hpp"
#include "metrics/metrics.hpp"
#include "runtime/parked.hpp"

namespace http {

namespace {
// Small answers take one unit each: 64 keep the pool's five connections busy with statements while
// other handlers map rows and write JSON, for as many clients as a busy site has at once. A large
// document takes a unit per 128 KiB, so that three or so of 2 MB are made at a time, about 10 MB each.
constexpr std::size_t k_process_units = 64;
}  // namespace

struct HandlerSlots::Waiter {
  std::uint32_t client;
  std::size_t units;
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

asio::awaitable<HandlerSlots::Slot> HandlerSlots::acquire(std::uint32_t client, std::size_t units,
                                                          std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  Waiter waiter{client, std::min(units, capacity_), nullptr, false};
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  boost::system::error_code ec;
  // Both complete before this goes on, whichever ended the wait.
  co_await (wait_turn(waiter) || timer.async_wait(asio::redirect_error(asio::use_awaitable, ec)));
  // A turn that came as the wait ended is taken all the same: the units are this request's now.
  if (waiter.granted) co_return Slot(this, waiter.units);
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
  metrics::count(metrics::Event::handler_slots_timeout);
  throw Overloaded("no handler slot came in time");
}

asio::awaitable<void> HandlerSlots::wait_turn(Waiter& waiter) {
  auto token = asio::use_awaitable;
  co_await asio::async_initiate<decltype(token), void()>(
      [&](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::lock_guard lock(mutex_);
        waiter.resume = runtime::park(std::move(handler));
        auto& line = lines_[waiter.client];
        if (line.empty()) turns_.push_back(waiter.client);
        line.push_back(&waiter);
        ++waiting_;
        if (slot.is_connected()) slot.assign([this, &waiter](asio::cancellation_type) { withdraw(waiter); });
        // Units given back since try_acquire looked.
        grant();
      },
      token);
}

void HandlerSlots::release(std::size_t units) {
  std::lock_guard lock(mutex_);
  running_ -= units;
  grant();
}

void HandlerSlots::grant() {
  // The next address in turn goes first, and to the back if it has more waiting. A large request at the
  // front waits for its units rather than let smaller ones by, so that it is not passed over for good.
  while (!turns_.empty()) {
    const std::uint32_t client = turns_.front();
    auto it = lines_.find(client);
    Waiter* next = it->second.front();
    if (running_ + next->units > capacity_) return;
    turns_.pop_front();
    it->second.pop_front();
    if (it->second.empty())
      lines_.erase(it);
    else
      turns_.push_back(client);
    --waiting_;
    running_ += next->units;
    next->granted = true;
    next->resume->complete();
  }
}

void HandlerSlots::withdraw(Waiter& waiter) {
  {
    std::lock_guard lock(mutex_);
    if (waiter.granted) return;
    auto it = lines_.find(waiter.client);
    if (it == lines_.end()) return;
    auto& line = it->second;
    const auto at = std::find(line.begin(), line.end(), &waiter);
    if (at == line.end()) return;
    const bool was_front = at == line.begin();
    line.erase(at);
    if (line.empty()) {
      lines_.erase(it);
      turns_.erase(std::find(turns_.begin(), turns_.end(), waiter.client));
    }
    --waiting_;
    // A large request that blocked the turns may have gone.
    if (was_front) grant();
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

}  // namespace http
