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
TEST(Listener, AConnectionThatCameWhileDescriptorsRanOutIsServedOnceOneIsFree) {
  test::WireServer server(test::stub_service());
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

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  const std::string request = "GET /free HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n";
  ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // Long enough for the listener to fail on it more than once.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pollfd waiting{client, POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "answered without a descriptor";

  for (int fd : taken) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  std::string reply;
  char buffer[4096];
  for (;;) {
    pollfd ready{client, POLLIN, 0};
    if (::poll(&ready, 1, 2000) != 1) break;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(client);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_NE(reply.find("GET /free"), std::string::npos) << reply;
}

}  // namespace
