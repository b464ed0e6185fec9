#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

namespace runtime {

// Where the service's work runs, decided here and nowhere else: which worker loops serve the HTTP
// sessions and which the database connections work on (place()), which of the latter a connection
// taken up for a request goes to (LoopChoice), and how many workers poll for jobs after a burst
// (take_polling_place()). How long a worker polls is polling.hpp's rule.

// The loops the database connections work on, and those HTTP sessions are served on. With at least
// twice as many loops as `connections`, the first `connections` loops are the connections' alone, so
// that an answer never waits on its thread behind a session's work, and the sessions get as many loops
// again: the pool's connections bound the work that reaches them, a request's HTTP side costs about
// what its statements' client side does, and a loop with more sessions finds more work per wake. The
// loops beyond sleep. With fewer than twice, both share all. Also lets as many workers as there are
// connections poll for jobs: nearly every answer waits for one of them, so more would only take CPU
// time from a database on the same machine.
struct Placement {
  std::vector<boost::asio::any_io_executor> connections, sessions;
};
Placement place(const std::vector<boost::asio::any_io_executor>& loops, std::size_t connections);

// A place among the workers that poll for their next job after a burst, if one is free: at most as many
// as place() allowed (none before it), less those whose loops await answers, since nearly every job is
// an answer's requester and those are polling already. Given back with give_back_polling_place().
bool take_polling_place();
void give_back_polling_place();

// Which event loop a connection taken up for a request runs its statements on, and how many
// connections are at work on each. An idle connection stays with its requester, which then needs no
// other thread woken; one opened because statements wait goes to a loop with the fewest at work, so that
// answers do not queue behind each other on one thread. A requester's loop need not be one of the
// loops: then it is requesters_loop, uncounted. The counts are a hint, read without a lock.
class LoopChoice {
 public:
  // No loops: always the requester's own.
  explicit LoopChoice(std::vector<boost::asio::any_io_executor> loops);

  // The number of the requester's own loop when it is none of these.
  static constexpr std::size_t requesters_loop = std::numeric_limits<std::size_t>::max();

  // The loop for a connection taken up for `requester`, counted as at work until done() (requesters_loop:
  // the requester's own, uncounted).
  std::size_t pick(const boost::asio::any_io_executor& requester, bool opening);
  void done(std::size_t loop);
  bool empty() const { return loops_.empty(); }
  const boost::asio::any_io_executor& executor(std::size_t loop,
                                               const boost::asio::any_io_executor& requester) const {
    return loop < loops_.size() ? loops_[loop] : requester;
  }

 private:
  std::vector<boost::asio::any_io_executor> loops_;
  std::unique_ptr<std::atomic<std::size_t>[]> at_work_;
};

}  // namespace runtime
