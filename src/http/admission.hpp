#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>

#include "http/handler_slots.hpp"
#include "http/output_budget.hpp"

namespace http {

// What a request waits for before its handler runs: one of the process's handler slots, in its host's
// turn, and then room in the output budget, so that no handler makes an answer while the process holds
// too many that nobody reads. The slot is the caller's until its handler is done.
inline std::optional<HandlerSlots::Slot> try_admit() {
  if (OutputBudget::process().over()) return std::nullopt;
  return HandlerSlots::process().try_acquire();
}

// Cancellable: a request whose client has gone leaves either line at once.
inline boost::asio::awaitable<HandlerSlots::Slot> admit(std::uint32_t client) {
  auto& slots = HandlerSlots::process();
  auto slot = slots.try_acquire();
  if (!slot) slot = co_await slots.acquire(client);
  auto& output = OutputBudget::process();
  if (output.over()) co_await output.admit();
  co_return std::move(*slot);
}

}  // namespace http
