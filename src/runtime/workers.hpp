#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <vector>

namespace runtime {

// The service's worker threads, each running an event loop of its own for the life of the process: a
// connection, its streams and its handlers stay on one thread, so a request never waits for another
// thread to be woken. Only the pool hands work across.
class Workers {
 public:
  // Starts `count` threads; throws std::system_error when one cannot be made.
  explicit Workers(unsigned count);
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // The loops the database connections work on, and those HTTP sessions are served on. With at least
  // twice as many workers as `connections`, the first `connections` loops are the connections' alone,
  // so that an answer never waits on its thread behind a session's work, and the sessions get as many
  // loops again: the pool's connections bound the work that reaches them, a request's HTTP side costs
  // about what its statements' client side does, and a loop with more sessions finds more work per
  // wake. The workers beyond sleep. With fewer than twice, both share all.
  struct Split {
    std::vector<boost::asio::any_io_executor> connections, sessions;
  };
  Split split(std::size_t connections) const;

  // How many workers may poll after a burst at once, besides those waiting for their own statement's
  // answer: the connections of the pool that was built (none until then). Nearly every answer waits for
  // one of them, so more would only take CPU time from a database on the same machine.
  static void poll_at_most(unsigned workers);

 private:
  // The loops outlive their threads' last use: the process ends without stopping them.
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  std::vector<boost::asio::any_io_executor> executors_;
};

}  // namespace runtime
