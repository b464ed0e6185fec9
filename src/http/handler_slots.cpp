#include "http/handler_slots.hpp"

#include <algorithm>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/parked.hpp"

namespace http {

namespace {
// Enough to keep the pool's five connections busy with statements while other handlers map rows and
// write JSON; few enough that a request let in waits behind a short line at the pool, and that the rows
// and documents of large answers in the making stay a small part of the process (a 2 MB document takes
// about 10 MB while it is made).
constexpr std::size_t k_process_handlers = 8;
}  // namespace

struct HandlerSlots::Waiter {
  std::uint32_t client;
  std::unique_ptr<runtime::Parked> resume;
  bool granted = false;
};

HandlerSlots& HandlerSlots::process() {
  static HandlerSlots slots(k_process_handlers);
  return slots;
}

std::optional<HandlerSlots::Slot> HandlerSlots::try_acquire() {
  std::lock_guard lock(mutex_);
  if (waiting_ > 0 || running_ >= capacity_) return std::nullopt;
  ++running_;
  return Slot(this);
}

asio::awaitable<HandlerSlots::Slot> HandlerSlots::acquire(std::uint32_t client) {
  Waiter waiter{client, nullptr, false};
  auto token = asio::use_awaitable;
  co_await asio::async_initiate<decltype(token), void()>(
      [&](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::unique_lock lock(mutex_);
        waiter.resume = runtime::park(std::move(handler));
        if (waiting_ == 0 && running_ < capacity_) {
          ++running_;
          waiter.granted = true;
          lock.unlock();
          waiter.resume->complete();
          return;
        }
        auto& line = lines_[client];
        if (line.empty()) turns_.push_back(client);
        line.push_back(&waiter);
        ++waiting_;
        if (slot.is_connected()) slot.assign([this, &waiter](asio::cancellation_type) { withdraw(waiter); });
      },
      token);
  if (!waiter.granted) throw boost::system::system_error(asio::error::operation_aborted);
  co_return Slot(this);
}

void HandlerSlots::release() {
  std::lock_guard lock(mutex_);
  if (turns_.empty()) {
    --running_;
    return;
  }
  // The slot goes straight to the next address in turn, which goes to the back if it has more waiting.
  const std::uint32_t client = turns_.front();
  turns_.pop_front();
  auto it = lines_.find(client);
  Waiter* next = it->second.front();
  it->second.pop_front();
  if (it->second.empty())
    lines_.erase(it);
  else
    turns_.push_back(client);
  --waiting_;
  next->granted = true;
  next->resume->complete();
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
    line.erase(at);
    if (line.empty()) {
      lines_.erase(it);
      turns_.erase(std::find(turns_.begin(), turns_.end(), waiter.client));
    }
    --waiting_;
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
