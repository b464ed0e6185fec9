#include "http/listener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "admission/connections.hpp"
#include "raw_client.hpp"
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
  const std::string request = "GET /free HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n";
  // One connection to each worker first: a worker's loop makes its descriptors at its first socket.
  for (int i = 0; i < 2; ++i) {
    test::RawClient first(server.port());
    first.send(request);
    const auto reply = first.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status_line, "HTTP/1.1 200 OK");
  }
  // Their server sides close after a linger: one closing later would free a descriptor mid-test.
  for (int i = 0; i < 200 && admission::Connections::process().open() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(admission::Connections::process().open(), 0u);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Every descriptor below the lowered limit taken, but one: the client's own socket.
  const int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(probe) + 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> taken{probe};
  for (int fd; (fd = ::dup(probe)) >= 0;) taken.push_back(fd);
  ::close(taken.back());
  taken.pop_back();

  test::RawClient client(server.port());
  client.send(request);
  // Long enough for the listener to fail on it more than once.
  EXPECT_FALSE(client.wait_readable(std::chrono::milliseconds(200))) << "answered without a descriptor";

  for (int fd : taken) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  const auto reply = client.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status_line, "HTTP/1.1 200 OK");
  EXPECT_NE(reply->body.find("GET /free"), std::string::npos) << reply->body;
}

}  // namespace
