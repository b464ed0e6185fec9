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

  // Their loops, one per worker; what runs where is place()'s (placement.hpp).
  const std::vector<boost::asio::any_io_executor>& loops() const { return executors_; }

 private:
  // The loops outlive their threads' last use: the process ends without stopping them.
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  std::vector<boost::asio::any_io_executor> executors_;
};

}  // namespace runtime
