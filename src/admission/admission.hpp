#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "admission/answer_units.hpp"
#include "admission/handler_slots.hpp"
#include "admission/output_budget.hpp"

namespace admission {

// A request's whole budget, from the moment it is read: its wait to be let in, its statements' waits for
// a pool connection and their runs all spend it, and it is answered 503 when it runs out.
inline constexpr std::chrono::seconds k_request_deadline{30};

// The handler units of a request whose answer is expected to be `bytes` long (0: not known yet, and
// taken for large until it is), as the process weighs answers (answer_units.hpp).
inline std::size_t handler_units(std::size_t bytes) {
  return AnswerUnits::process().units(bytes);
}

// An answer of `bytes` was made: the weights follow the largest.
inline void answer_made(std::size_t bytes) {
  AnswerUnits::process().seen(bytes);
}

// Lets a request in to its handler: its units of the process's handler slots, in its host's turn, and
// then room in the output budget, so that no handler makes an answer while the process holds too many
// that nobody reads. The slot is the caller's until its handler is done. Most requests go straight in,
// without a wait. Throws Overloaded at `deadline`. Cancellable: a request whose client has gone leaves
// either line at once.
inline boost::asio::awaitable<HandlerSlots::Slot> admit(std::uint32_t client, std::uint64_t connection,
                                                        std::size_t units,
                                                        std::chrono::steady_clock::time_point deadline) {
  auto& slots = HandlerSlots::process();
  auto& output = OutputBudget::process();
  auto slot = slots.try_acquire(units);
  if (slot && !output.over()) co_return std::move(*slot);
  if (!slot) slot = co_await slots.acquire(client, connection, units, deadline);
  if (output.over()) co_await output.admit(deadline);
  co_return std::move(*slot);
}

}  // namespace admission
