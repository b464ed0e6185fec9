#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace pg {

// Ends a statement whose request gave up on it: asks the server to cancel it, from a thread of its own
// (libpq's cancel request blocks, and may wait on a server that does not answer), and cuts the
// connection off when the request fails or the statement has still not ended `grace` later, so that its
// worker finds it broken and replaces it rather than wait on it for as long as the fault lasts.
class Canceller {
 public:
  // `info`: the connection's cancel key (PQgetCancel); `fd`: a duplicate of its socket, owned from now
  // on, which stays valid for shutdown(2) whatever becomes of the connection meanwhile.
  Canceller(std::shared_ptr<PGcancel> info, int fd) : info_(std::move(info)), fd_(fd) {}
  ~Canceller();
  Canceller(const Canceller&) = delete;
  Canceller& operator=(const Canceller&) = delete;

  static void start(std::shared_ptr<Canceller> self, std::chrono::milliseconds grace);
  // The statement has ended (cancelled, or answered in the meantime): nothing to cut off.
  void ended();

 private:
  void run(std::chrono::milliseconds grace);

  const std::shared_ptr<PGcancel> info_;
  const int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
};

}  // namespace pg
