/*
 * Works out whether a service manager passed this process a listening socket, and readies it for
 * serving. take_handed_over_socket reads the environment, has read_hand_over judge the values
 * without touching any descriptor, then has listening_tcp_problem question the kernel about the
 * first one. Failures travel as text in a problem string, and an empty string lets the next stage
 * go on.
 */
#include "sys/listen_fds.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

// The hand-over protocol is two environment variables and descriptors from 3 on, stable and documented for
// services to read themselves; like the readiness datagram, these lines spare the service a library.
namespace sys {

namespace {

// A decimal number and nothing else: the forms the service manager writes.
bool whole_number(std::string_view text, long long& value) {
  // from_chars takes a minus sign for a signed type, so signs are refused first; the end check
  // below refuses "3x".
  if (text.empty() || text.front() == '-' || text.front() == '+') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string descriptor(int fd) {
  return "the socket handed over (descriptor " + std::to_string(fd) + ")";
}

}  // namespace

HandOver read_hand_over(const char* listen_pid, const char* listen_fds, pid_t self) {
  if (listen_pid == nullptr) return {};
  long long pid = 0;
  if (!whole_number(listen_pid, pid) || pid <= 0)
    return {.problem = "LISTEN_PID is not a process id: \"" + std::string(listen_pid) + "\""};
  // Inherited from a parent that was handed the sockets, not handed to this process.
  if (pid != self || listen_fds == nullptr) return {};
  long long count = 0;
  // The upper bound keeps k_first_handed_over_fd + count within int. A count of 0 is a problem
  // here, not "none handed over".
  if (!whole_number(listen_fds, count) || count <= 0 || count > INT_MAX - k_first_handed_over_fd)
    return {.problem = "LISTEN_FDS is not a count of sockets: \"" + std::string(listen_fds) + "\""};
  return {.count = static_cast<int>(count), .problem = {}};
}

std::string listening_tcp_problem(int fd, int& family) {
  // F_GETFD changes nothing on the descriptor, so it serves as a test of whether it is open.
  if (::fcntl(fd, F_GETFD) < 0) return descriptor(fd) + " is not open";
  int domain = 0, type = 0, protocol = 0, listening = 0;
  const auto option = [fd](int name, int& value) {
    socklen_t length = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, name, &value, &length) == 0;
  };
  if (!option(SO_TYPE, type)) {
    if (errno == ENOTSOCK) return descriptor(fd) + " is not a socket";
    return descriptor(fd) + ": " + std::strerror(errno);
  }
  if (!option(SO_DOMAIN, domain) || !option(SO_PROTOCOL, protocol) || !option(SO_ACCEPTCONN, listening))
    return descriptor(fd) + ": " + std::strerror(errno);
  if ((domain != AF_INET && domain != AF_INET6) || type != SOCK_STREAM || protocol != IPPROTO_TCP)
    return descriptor(fd) + " is not a TCP socket of IPv4 or IPv6";
  if (!listening) return descriptor(fd) + " is not listening";
  family = domain;
  return {};
}

HandedOverSocket take_handed_over_socket() {
  const HandOver hand_over = read_hand_over(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"), ::getpid());
  // Comes after the parsing, since getenv's pointers may not survive unsetenv; hand_over holds
  // copies. It precedes the returns, so refused values are not inherited either.
  for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) ::unsetenv(name);
  if (!hand_over.problem.empty()) return {.problem = hand_over.problem};
  if (hand_over.count == 0) return {};
  if (hand_over.count > 1)
    return {.problem = "LISTEN_FDS hands over " + std::to_string(hand_over.count) +
                       " sockets; the service serves on one"};
  HandedOverSocket handed;
  handed.problem = listening_tcp_problem(k_first_handed_over_fd, handed.family);
  if (!handed.problem.empty()) return handed;
  // The flags are read first so that adding FD_CLOEXEC keeps the others.
  const int flags = ::fcntl(k_first_handed_over_fd, F_GETFD);
  if (flags < 0 || ::fcntl(k_first_handed_over_fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
    handed.problem = descriptor(k_first_handed_over_fd) + ": " + std::strerror(errno);
    return handed;
  }
  // Set only once every step has succeeded, so a result with a problem keeps fd at -1.
  handed.fd = k_first_handed_over_fd;
  return handed;
}

}  // namespace sys
