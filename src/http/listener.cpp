#include "http/listener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>

#include "http/sniff.hpp"
#include "runtime/asio.hpp"

namespace http {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {
constexpr int k_backlog = 4096;
}  // namespace

tcp::acceptor listen(asio::io_context& context, std::uint16_t port) {
  return listen(context, tcp::endpoint(asio::ip::address_v4::any(), port));
}

tcp::acceptor listen(asio::io_context& context, const tcp::endpoint& endpoint) {
  // Asio opens sockets without SOCK_CLOEXEC, so the descriptor is made here and handed over.
  int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw boost::system::system_error(error_code(errno, boost::system::system_category()), "socket");
  tcp::acceptor acceptor(context);
  error_code ec;
  acceptor.assign(endpoint.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    throw boost::system::system_error(ec, "assign");
  }
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  // Room for a burst of thousands of connections (one host's, say) between two turns of the accept
  // loop: past it the kernel drops the next SYNs, and each client that sent one, whoever it is, waits a
  // second for its retry. The kernel caps it at net.core.somaxconn.
  acceptor.listen(k_backlog);
  return acceptor;
}

tcp::acceptor adopt(asio::io_context& context, int fd, tcp protocol) {
  tcp::acceptor acceptor(context);
  acceptor.assign(protocol, fd);
  acceptor.non_blocking(true);
  return acceptor;
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::vector<asio::any_io_executor> workers,
                                  const Service& service) {
  asio::steady_timer pause(acceptor.get_executor());
  std::size_t next = 0;
  while (acceptor.is_open()) {
    auto& worker = workers[next++ % workers.size()];
    auto [ec, socket] = co_await acceptor.async_accept(worker, runtime::as_values);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Typically out of descriptors; retry shortly rather than spin.
      pause.expires_after(std::chrono::milliseconds(50));
      if (const auto [cut_short] = co_await pause.async_wait(runtime::as_values); cut_short) co_return;
      continue;
    }
    // Answers go out in one write each; waiting to coalesce them only adds latency.
    socket.set_option(tcp::no_delay(true), ec);
    serve_connection(std::move(socket), service);
  }
}

void serve(tcp::acceptor& acceptor, std::vector<asio::any_io_executor> workers, const Service& service) {
  auto& context =
      static_cast<asio::io_context&>(asio::query(acceptor.get_executor(), asio::execution::context));
  asio::co_spawn(context, accept_loop(acceptor, std::move(workers), service), asio::detached);
  context.run();
}

}  // namespace http
