#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <utility>

#include "runtime/asio.hpp"

namespace runtime {

// A suspended coroutine's completion handler, completed from whichever thread has its answer: the
// coroutine resumes on its own executor.
struct Parked {
  virtual ~Parked() = default;
  virtual void complete() = 0;
};

template <class Handler>
struct ParkedHandler final : Parked {
  explicit ParkedHandler(Handler h) : handler(std::move(h)) {}
  void complete() override {
    auto executor = asio::get_associated_executor(handler);
    asio::post(executor, std::move(handler));
  }
  Handler handler;
};

template <class Handler>
std::unique_ptr<Parked> park(Handler handler) {
  return std::make_unique<ParkedHandler<Handler>>(std::move(handler));
}

// Parks the awaiting coroutine in someone's line until it is granted what it waits for: `enter` gets
// the coroutine's Parked handle and puts it in line; whoever grants the wait completes the handle. When
// the coroutine is cancelled while it waits (its client has gone), `leave` is called to take it out of
// the line, and completes the handle if it did; if the wait was granted already, it does nothing. A
// deadline is the caller's: the line's own timer, or until_deadline().
//
// Not a coroutine of its own: awaiting it costs what a hand-made async_initiate does, one frame and
// the handle, which matters where every request waits in a line.
template <class Enter, class Leave>
auto wait_in_line(Enter enter, Leave leave) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [enter = std::move(enter), leave = std::move(leave)](auto handler) mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto parked = park(std::move(handler));
        // Resuming the coroutine clears the slot, before the line's entry goes with its frame.
        if (slot.is_connected()) slot.assign([leave](asio::cancellation_type) mutable { leave(); });
        enter(std::move(parked));
      },
      asio::use_awaitable);
}

}  // namespace runtime
