/*
 * Runs a caller's service behind real sockets, and supplies a stub service whose answer depends on
 * the request path. The constructor binds and spawns the accept loop before any thread starts; the
 * destructor ends accepting first, then the workers. The accept thread comes first in the thread
 * list, which the destructor relies on.
 */
#include "wire_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <stdexcept>

#include "http/listener.hpp"

namespace test {

namespace asio = boost::asio;

WireServer::WireServer(http::Service service) : service_(std::move(service)) {
  // Port 0 lets the system choose a free port, so the number has to be read back from the bound
  // socket.
  acceptor_.emplace(http::listen(accept_context_, 0));
  port_ = acceptor_->local_endpoint().port();
  std::vector<asio::any_io_executor> executors;
  for (auto& w : workers_) executors.push_back(w.get_executor());
  asio::co_spawn(accept_context_, http::accept_loop(*acceptor_, std::move(executors), service_),
                 asio::detached);
  threads_.emplace_back([this] { accept_context_.run(); });
  for (auto& w : workers_)
    threads_.emplace_back([&w] {
      // A worker starts with nothing to do, and without the guard run() would return at once.
      auto keep_running = asio::make_work_guard(w);
      w.run();
    });
}

WireServer::~WireServer() {
  // Posted so that the acceptor is closed on the thread that uses it; closing cancels a pending
  // accept, and run() returns once no work is left.
  asio::post(accept_context_, [this] { acceptor_->close(); });
  threads_.front().join();
  // stop() makes run() return despite the guard, without waiting for open sessions.
  for (auto& w : workers_) w.stop();
  for (std::size_t i = 1; i < threads_.size(); ++i) threads_[i].join();
}

std::string WireServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

http::Service stub_service() {
  return [](const http::Request& request) -> asio::awaitable<http::Response> {
    http::Response response;
    // Without a '?', find gives npos and the whole target is kept; "/big?x" still selects "/big".
    std::string_view path = request.target.substr(0, request.target.find('?'));
    if (path == "/delay") {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
      co_await timer.async_wait(asio::use_awaitable);
      response.body = "late";
    } else if (path == "/big") {
      response.body.resize(1 << 20);
      // Each byte follows from its offset, so misplaced data shows: offset 27 holds 'b'.
      for (std::size_t i = 0; i < response.body.size(); ++i)
        response.body[i] = static_cast<char>('a' + i % 26);
    } else if (path == "/cors") {
      response.status = 405;
      response.content_type = "text/plain; charset=utf-8";
      response.body = "no";
      response.allow_get_head = true;
      response.cors = true;
      if (request.origin) response.allow_origin.emplace(*request.origin);
      response.allow_methods = "GET";
      response.allow_headers = "content-type";
    } else if (path == "/unavailable") {
      response.status = 503;
    } else if (path == "/throw") {
      throw std::runtime_error("abandoned");
    } else {
      // Indexed by the method's numeric value, so the order must match the enum's.
      static constexpr const char* names[] = {"GET", "HEAD", "OPTIONS", "OTHER"};
      response.content_type = "text/plain";
      response.body = std::string(names[static_cast<int>(request.method)]) + " " +
                      std::string(request.target) + " " + std::string(request.origin.value_or("-"));
    }
    co_return response;
  };
}

}  // namespace test
