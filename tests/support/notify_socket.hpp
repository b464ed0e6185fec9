#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace test {

// A datagram socket standing in for the service manager's notification socket: a file under /tmp, or
// a name in the abstract namespace. Removed when destroyed.
class NotifySocket {
 public:
  explicit NotifySocket(bool abstract);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // What NOTIFY_SOCKET holds for it: the path, or "@" and the abstract name.
  const std::string& address() const { return address_; }
  // The next datagram, or nullopt when none came within `timeout`.
  std::optional<std::string> receive(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  std::string address_;
};

}  // namespace test
