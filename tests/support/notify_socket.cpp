/*
 * Binds a Unix datagram socket to a name unique to the process and instance, and hands out one
 * datagram for each receive().
 */
#include "notify_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace test {

NotifySocket::NotifySocket(bool abstract) {
  static int count = 0;
  const std::string name = "vitae-test-notify-" + std::to_string(getpid()) + "-" + std::to_string(++count);
  address_ = abstract ? "@" + name : "/tmp/" + name;
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::memcpy(at.sun_path, address_.data(), address_.size());
  // The "@" is only notation: in the kernel's address an abstract name starts with a zero byte.
  if (abstract) at.sun_path[0] = '\0';
  // An abstract name is all the bytes counted, so a trailing zero would become part of it; a path
  // counts its terminator.
  const socklen_t length = offsetof(sockaddr_un, sun_path) + address_.size() + (abstract ? 0 : 1);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), length) != 0) {
    ::close(fd_);
    throw std::runtime_error("bind failed: " + address_);
  }
}

NotifySocket::~NotifySocket() {
  ::close(fd_);
  if (address_[0] == '/') ::unlink(address_.c_str());
}

std::optional<std::string> NotifySocket::receive(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  char buffer[4096];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n < 0) return std::nullopt;
  // An empty datagram gives an empty string, not nullopt; one over 4096 bytes is cut.
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace test
