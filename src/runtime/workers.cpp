#include "runtime/workers.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "runtime/in_flight.hpp"

namespace runtime {
namespace {

namespace asio = boost::asio;

std::atomic<unsigned> max_polling{0};
// Workers polling after a burst right now, across all loops, other than those waiting for their own
// statement's answer.
std::atomic<unsigned> polling_workers{0};

// Runs `io` for ever. After each burst of work the thread keeps polling for a short while before it
// blocks: on a virtual machine, waking a blocked thread costs the waker an interrupt to another CPU,
// and under load the next event is usually that close. A worker whose loop sent a statement still
// unanswered polls in any case, since that connection waits for this thread alone; the others share the
// places those leave. Between empty polls it yields its CPU: where the CPUs are all taken, a thread just
// woken to answer a request would otherwise wait for a polling one's time slice to end.
void run_spinning(asio::io_context& io) {
  constexpr auto spin = std::chrono::microseconds(200);
  const auto& waiting_here = statements_in_flight(io);
  for (;;) {
    io.run_one();
    const bool counted = waiting_here.load(std::memory_order_relaxed) == 0;
    const unsigned cap = max_polling.load(std::memory_order_relaxed);
    const unsigned taken = std::min(cap, loops_with_statements_in_flight());
    if (!counted || polling_workers.fetch_add(1, std::memory_order_relaxed) < cap - taken) {
      for (auto until = std::chrono::steady_clock::now() + spin;;) {
        const auto now = std::chrono::steady_clock::now();
        if (io.poll() > 0)
          until = now + spin;
        else if (now >= until)
          break;
        else
          sched_yield();
      }
    }
    if (counted) polling_workers.fetch_sub(1, std::memory_order_relaxed);
  }
}

}  // namespace

Workers::Workers(unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    loops_.push_back(std::make_unique<asio::io_context>(1));
    executors_.push_back(loops_.back()->get_executor());
  }
  for (unsigned i = 0; i < count; ++i) {
    std::thread thread([&io = *loops_[i]] {
      auto keep_running = asio::make_work_guard(io);
      run_spinning(io);
    });
    pthread_setname_np(thread.native_handle(), ("vitae-worker-" + std::to_string(i)).c_str());
    thread.detach();  // the workers run for the life of the process
  }
}

Workers::Split Workers::split(std::size_t connections) const {
  if (executors_.size() < 2 * connections) return {executors_, executors_};
  const auto apart = executors_.begin() + static_cast<std::ptrdiff_t>(connections);
  return {{executors_.begin(), apart}, {apart, executors_.end()}};
}

void Workers::poll_at_most(unsigned workers) {
  max_polling.store(workers, std::memory_order_relaxed);
}

}  // namespace runtime
