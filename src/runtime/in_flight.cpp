#include "runtime/in_flight.hpp"

namespace runtime {
namespace {

namespace asio = boost::asio;

// A loop's count lives as long as the loop, which outlives every coroutine it runs, so a statement cut
// short by the loop's end still uncounts.
class InFlightCount final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit InFlightCount(asio::execution_context& loop) : service(loop) {}
  std::atomic<unsigned> statements{0};

 private:
  void shutdown() override {}
};

std::atomic<unsigned> loops_waiting{0};  // loops whose count is not zero
std::atomic<unsigned> in_line{0};

}  // namespace

std::atomic<unsigned>& statements_in_flight(asio::execution_context& loop) {
  return asio::use_service<InFlightCount>(loop).statements;
}

unsigned loops_with_statements_in_flight() {
  return loops_waiting.load(std::memory_order_relaxed);
}

void add_statements_in_line(int change) {
  in_line.fetch_add(static_cast<unsigned>(change), std::memory_order_relaxed);
}

unsigned statements_in_line() {
  return in_line.load(std::memory_order_relaxed);
}

InFlight::InFlight(std::atomic<unsigned>& count) : count_(count) {
  if (count_.fetch_add(1, std::memory_order_relaxed) == 0)
    loops_waiting.fetch_add(1, std::memory_order_relaxed);
}

InFlight::~InFlight() {
  if (count_.fetch_sub(1, std::memory_order_relaxed) == 1)
    loops_waiting.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace runtime
