#include "http/listener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/system/system_error.hpp>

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

}  // namespace
