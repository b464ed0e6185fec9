/*
 * Checks the two steps of taking over sockets from a service manager: reading how many were handed
 * to this process, and deciding whether a descriptor is one to serve on. The first is tested on
 * plain strings with a made-up process id, so the environment is never touched. The second needs
 * real descriptors, which the fixture opens and closes again after the test. In both, an empty
 * problem text means there is nothing to complain of.
 */
#include "sys/listen_fds.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(HandOver, ReadsTheVariablesAsTheServiceManagerWritesThem) {
  constexpr pid_t self = 4242;
  struct Case {
    const char* listen_pid;
    const char* listen_fds;
    int count;
    std::string problem;
  };
  // The pid decides first: unset or another process's, it means no sockets and no problem, even
  // with a count present. 42420 begins with the right digits and still must not match. For a
  // matching pid the count has to be plain digits, above zero and within range, so a sign, a
  // trailing space or 99999999999 is refused with the text quoted.
  const Case cases[] = {
      {nullptr, nullptr, 0, ""},
      {nullptr, "1", 0, ""},  // no pid: not a hand-over at all
      {"4242", "1", 1, ""},
      {"4242", "3", 3, ""},
      {"4242", nullptr, 0, ""},
      {"1", "1", 0, ""},  // another process's, inherited
      {"42420", "1", 0, ""},
      {"4242", "0", 0, "LISTEN_FDS is not a count of sockets: \"0\""},
      {"4242", "-1", 0, "LISTEN_FDS is not a count of sockets: \"-1\""},
      {"4242", "+1", 0, "LISTEN_FDS is not a count of sockets: \"+1\""},
      {"4242", "1 ", 0, "LISTEN_FDS is not a count of sockets: \"1 \""},
      {"4242", "", 0, "LISTEN_FDS is not a count of sockets: \"\""},
      {"4242", "99999999999", 0, "LISTEN_FDS is not a count of sockets: \"99999999999\""},
      {"", "1", 0, "LISTEN_PID is not a process id: \"\""},
      {"0", "1", 0, "LISTEN_PID is not a process id: \"0\""},
      {"pid", "1", 0, "LISTEN_PID is not a process id: \"pid\""},
      {"4242x", "1", 0, "LISTEN_PID is not a process id: \"4242x\""},
  };
  for (const auto& c : cases) {
    // A null pointer cannot be made into a string, and the log should tell an unset variable from
    // an empty one.
    SCOPED_TRACE(std::string(c.listen_pid ? c.listen_pid : "(unset)") + " " +
                 (c.listen_fds ? c.listen_fds : "(unset)"));
    const auto got = sys::read_hand_over(c.listen_pid, c.listen_fds, self);
    EXPECT_EQ(got.count, c.count);
    EXPECT_EQ(got.problem, c.problem);
  }
}

// Owns the descriptors passed to keep and closes them when the test ends, also when an ASSERT
// leaves it early.
struct Sockets : ::testing::Test {
  std::vector<int> fds;
  ~Sockets() override {
    for (const int fd : fds) close(fd);
  }
  int keep(int fd) {
    fds.push_back(fd);
    return fd;
  }
  // A TCP socket of `family` on an ephemeral loopback port, listening or only bound.
  int tcp(int family, bool listening) {
    const int fd = keep(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Large enough for either family, and zeroed, so the port is 0 and the kernel picks a free
    // one.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto& a = reinterpret_cast<sockaddr_in&>(storage);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof a;
    } else {
      auto& a = reinterpret_cast<sockaddr_in6&>(storage);
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      length = sizeof a;
    }
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&storage), length), 0);
    if (listening) {
      EXPECT_EQ(listen(fd, 8), 0);
    }
    return fd;
  }
};

TEST_F(Sockets, OnlyAListeningTcpSocketWillDo) {
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  keep(pipe_ends[0]);
  keep(pipe_ends[1]);
  int unix_listening = keep(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // On Linux, binding a Unix socket with the family alone, and just that length, gives it a unique
  // abstract name, so no socket file has to be removed afterwards.
  sa_family_t autobind = AF_UNIX;
  ASSERT_EQ(bind(unix_listening, reinterpret_cast<sockaddr*>(&autobind), sizeof autobind), 0);
  ASSERT_EQ(listen(unix_listening, 8), 0);
  const int closed = 1 << 20;  // past any descriptor this process may have open
  struct Case {
    const char* name;
    int fd;
    int family;  // when usable
    const char* problem;
  };
  // The unusable rows each lack one thing: listening, TCP, an internet family, being a socket,
  // being open. The Unix socket does listen, so only its family can rule it out.
  const Case cases[] = {
      {"IPv4", tcp(AF_INET, true), AF_INET, ""},
      {"IPv6", tcp(AF_INET6, true), AF_INET6, ""},
      {"bound, not listening", tcp(AF_INET, false), 0, "is not listening"},
      {"UDP", keep(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), 0, "is not a TCP socket of IPv4 or IPv6"},
      {"Unix stream, listening", unix_listening, 0, "is not a TCP socket of IPv4 or IPv6"},
      {"pipe", pipe_ends[0], 0, "is not a socket"},
      {"closed", closed, 0, "is not open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each row, so a family found earlier cannot make a later one pass.
    int family = 0;
    const std::string problem = sys::listening_tcp_problem(c.fd, family);
    // The family is checked only for a usable socket; for the others nothing is required of it.
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "");
      EXPECT_EQ(family, c.family);
    } else {
      EXPECT_EQ(problem, "the socket handed over (descriptor " + std::to_string(c.fd) + ") " + c.problem);
    }
  }
}

}  // namespace
