// The HTTP/2 session fed raw bytes after the connection preface, over a socket pair: part of the input
// is already read when the session starts, the rest arrives on the socket, then the peer closes. The
// session must end (connection error or end of input) without a crash or a leak, whatever the frames.
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "http/sessions.hpp"

namespace asio = boost::asio;

namespace {

constexpr std::string_view k_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Answers with the path as the body, so streams carry DATA frames too.
asio::awaitable<http::Response> echo(const http::Request& request) {
  http::Response response;
  response.content_type = "text/plain";
  response.body.assign(request.target);
  response.cors = request.origin.has_value();
  if (request.origin) response.allow_origin.emplace(*request.origin);
  co_return response;
}

const http::Service service = echo;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  const std::size_t first = size == 0 ? 0 : data[0] % (size + 1);

  asio::io_context io(1);
  asio::ip::tcp::socket socket(io);
  // A stream socket is all the session reads and writes; the address family is not used.
  socket.assign(asio::ip::tcp::v4(), fds[0]);
  auto link = std::make_unique<http::Link>(std::move(socket), service);
  boost::beast::flat_buffer& buffer = link->buffer;
  auto head = buffer.prepare(k_preface.size() + first);
  std::memcpy(head.data(), k_preface.data(), k_preface.size());
  if (first) std::memcpy(static_cast<char*>(head.data()) + k_preface.size(), data, first);
  buffer.commit(k_preface.size() + first);

  // The peer: writes the rest, closes its sending side, and reads every answer until the session closes.
  std::thread peer([fd = fds[1], rest = data + first, left = size - first]() mutable {
    while (left > 0) {
      const ssize_t n = ::send(fd, rest, left, MSG_NOSIGNAL);
      if (n <= 0) break;
      rest += n;
      left -= static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char sink[16384];
    while (::read(fd, sink, sizeof sink) > 0) {
    }
    ::close(fd);
  });
  http::http2::serve(std::move(link));
  io.run();
  peer.join();
  return 0;
}
