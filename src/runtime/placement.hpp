#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

namespace pg {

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

}  // namespace pg
