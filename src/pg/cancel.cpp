/*
 * Sends the cancel request and waits for ended() on a detached thread, whose shared_ptr keeps the
 * canceller alive until run() returns.
 */
#include "pg/cancel.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <thread>

namespace pg {

Canceller::~Canceller() {
  if (fd_ >= 0) ::close(fd_);
}

void Canceller::start(std::shared_ptr<Canceller> self, std::chrono::milliseconds grace) {
  std::thread([self = std::move(self), grace] { self->run(grace); }).detach();
}

void Canceller::ended() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

void Canceller::run(std::chrono::milliseconds grace) {
  // Taken before PQcancel, so the time that call blocks counts against the grace.
  const auto until = std::chrono::steady_clock::now() + grace;
  std::array<char, 256> why{};
  const bool sent = info_ && PQcancel(info_.get(), why.data(), static_cast<int>(why.size())) == 1;
  std::unique_lock lock(mutex_);
  if (sent) changed_.wait_until(lock, until, [this] { return ended_; });
  // Done under the lock, so no shutdown can follow once ended() has returned.
  if (!ended_ && fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace pg
