#include "http/listener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "wire_server.hpp"

namespace {

TEST(Listener, SocketFlagsAndBindFailure) {
  boost::asio::io_context context;
  auto acceptor = http::listen(context, 0);
  int fd = acceptor.native_handle();
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  int reuse = 0;
  socklen_t size = sizeof reuse;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, &size), 0);
  EXPECT_NE(reuse, 0);
  EXPECT_EQ(acceptor.local_endpoint().address().to_string(), "0.0.0.0");
  // Address reuse does not let a second listener take a port that is being listened on.
  EXPECT_THROW(http::listen(context, acceptor.local_endpoint().port()), boost::system::system_error);
}

// A connection that comes while the process has no descriptor to spare waits in the kernel's queue and
// is served once one is free: the listener keeps trying, and does not wait for another connection to
// wake it.
// One request on `client`, a connected socket; its answer, read until the server closes or 2 s pass.
bool send_request(int client, const std::string& path) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n";
  return ::send(client, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
}
std::string read_reply(int client) {
  std::string reply;
  char buffer[4096];
  for (;;) {
    pollfd ready{client, POLLIN, 0};
    if (::poll(&ready, 1, 2000) != 1) break;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  return reply;
}

TEST(Listener, AConnectionThatCameWhileDescriptorsRanOutIsServedOnceOneIsFree) {
  test::WireServer server(test::stub_service());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // One connection to each worker first: a worker's loop makes its descriptors at its first socket.
  for (int i = 0; i < 2; ++i) {
    const int first = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(first, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    ASSERT_TRUE(send_request(first, "/first"));
    EXPECT_TRUE(read_reply(first).starts_with("HTTP/1.1 200 OK\r\n"));
    ::close(first);
  }
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Every descriptor below the lowered limit taken.
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(client) + 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::dup(client)) >= 0;) taken.push_back(fd);

  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  ASSERT_TRUE(send_request(client, "/free"));
  // Long enough for the listener to fail on it more than once.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pollfd waiting{client, POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "answered without a descriptor";

  for (int fd : taken) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  const std::string reply = read_reply(client);
  ::close(client);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_NE(reply.find("GET /free"), std::string::npos) << reply;
}

}  // namespace
