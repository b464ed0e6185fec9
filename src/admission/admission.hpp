#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "admission/handler_slots.hpp"
#include "admission/output_budget.hpp"

namespace admission {

// How long a request may wait to be let in: as long as a statement may wait for a pool connection, and
// answered the same way (503) when it runs out.
inline constexpr std::chrono::seconds k_admission_limit{30};

// The handler units of a request whose answer is expected to be `bytes` long (0: not known yet, and
// taken for large until it is).
inline std::size_t handler_units(std::size_t bytes) {
  constexpr std::size_t unit = 32 * 1024, unknown = 32;
  return bytes == 0 ? unknown : 1 + bytes / unit;
}

// Lets a request in to its handler: its units of the process's handler slots, in its host's turn, and
// then room in the output budget, so that no handler makes an answer while the process holds too many
// that nobody reads. The slot is the caller's until its handler is done. Most requests go straight in,
// without a wait or a clock read. Throws Overloaded past the limit. Cancellable: a request whose client
// has gone leaves either line at once.
inline boost::asio::awaitable<HandlerSlots::Slot> admit(std::uint32_t client, std::uint64_t connection,
                                                        std::size_t units) {
  auto& slots = HandlerSlots::process();
  auto& output = OutputBudget::process();
  auto slot = slots.try_acquire(units);
  if (slot && !output.over()) co_return std::move(*slot);
  const auto deadline = std::chrono::steady_clock::now() + k_admission_limit;
  if (!slot) slot = co_await slots.acquire(client, connection, units, deadline);
  if (output.over()) co_await output.admit(deadline);
  co_return std::move(*slot);
}

}  // namespace admission
