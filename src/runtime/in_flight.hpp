#pragma once

#include <atomic>
#include <boost/asio/execution_context.hpp>

namespace runtime {

// The statements sent on `loop` that still wait for their answer (valid as long as the loop), and how
// many loops have any: a worker thread with one keeps polling for its answer rather than sleep.
std::atomic<unsigned>& statements_in_flight(boost::asio::execution_context& loop);
unsigned loops_with_statements_in_flight();

// Statements waiting for a pool connection, in all pools: while there are any, an answer is awaited by
// the next in line too, and polling for it pays.
void add_statements_in_line(int change);
unsigned statements_in_line();

// Counts one statement in `count` (a loop's, from statements_in_flight) for its own lifetime.
class InFlight {
 public:
  explicit InFlight(std::atomic<unsigned>& count);
  ~InFlight();
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  std::atomic<unsigned>& count_;
};

}  // namespace runtime
