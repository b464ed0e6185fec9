#pragma once

#include <sys/types.h>

#include <string>

namespace sys {

// Descriptors a service manager hands over start here, one after another.
constexpr int k_first_handed_over_fd = 3;

// What LISTEN_PID and LISTEN_FDS say to process `self`: how many descriptors it was handed (0: none, or
// they were meant for another process), or why the values cannot be used.
struct HandOver {
  int count = 0;
  std::string problem;
};
HandOver read_hand_over(const char* listen_pid, const char* listen_fds, pid_t self);

// "" when `fd` is a listening TCP socket of IPv4 or IPv6, its family then in `family`; otherwise what it is
// instead.
std::string listening_tcp_problem(int fd, int& family);

// The listening socket the service manager handed over, if any.
struct HandedOverSocket {
  int fd = -1;          // -1: none; the service binds its own
  int family = 0;       // AF_INET or AF_INET6
  std::string problem;  // not empty: one was handed over, and it cannot be served on
};

// Reads the process environment and then unsets LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES, so that nothing
// the service starts takes them for its own. Exactly one socket is accepted, made close-on-exec. The
// environment changes: call it before any other thread runs.
HandedOverSocket take_handed_over_socket();

}  // namespace sys
