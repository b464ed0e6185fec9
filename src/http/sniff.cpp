#include "http/sniff.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <string_view>

#include "http/link.hpp"
#include "http/sessions.hpp"
#include "runtime/asio.hpp"

namespace http {

namespace {

constexpr std::string_view k_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// What a read takes while the bytes so far are a prefix of the preface.
constexpr std::size_t k_read_size = 1024;

enum class Protocol { undecided, http1, http2 };

Protocol sniff(const boost::beast::flat_buffer& buffer) {
  std::string_view got(static_cast<const char*>(buffer.data().data()), buffer.size());
  std::size_t n = std::min(got.size(), k_preface.size());
  // Decided at the first byte that differs, so a short HTTP/1 request never waits for 24 bytes.
  if (got.substr(0, n) != k_preface.substr(0, n)) return Protocol::http1;
  return n == k_preface.size() ? Protocol::http2 : Protocol::undecided;
}

void hand_over(LinkPtr link, Protocol protocol) {
  if (protocol == Protocol::http2)
    http2::serve(std::move(link));
  else
    http1::serve(std::move(link));
}

// A prefix of the preface so far: still possibly an HTTP/1 head, so under its time limit.
asio::awaitable<void> read_on(LinkPtr link) {
  for (;;) {
    auto timed =
        co_await read_some_until(link->socket, link->buffer.prepare(k_read_size), link->clock.deadline());
    if (!timed) co_return;
    const auto [ec, n] = *timed;
    link->buffer.commit(n);
    if (ec) co_return;
    if (const Protocol protocol = sniff(link->buffer); protocol != Protocol::undecided) {
      hand_over(std::move(link), protocol);
      co_return;
    }
  }
}

// The first bytes are in: the time limit on the first head counts from them, whichever protocol.
void first_bytes(LinkPtr link) {
  link->clock.began = std::chrono::steady_clock::now();
  if (const Protocol protocol = sniff(link->buffer); protocol != Protocol::undecided)
    return hand_over(std::move(link), protocol);
  auto executor = link->socket.get_executor();
  asio::co_spawn(executor, read_on(std::move(link)), asio::detached);
}

void start(LinkPtr link) {
  auto executor = link->socket.get_executor();
  link->place.emplace(admission::Connections::process(), link->client, executor);
  // Its address holds its share already: closed unread.
  if (!*link->place) return;
  link->place->on_close([socket = &link->socket] {
    boost::system::error_code ec;
    socket->close(ec);
  });
  // A connection that has sent nothing yet holds no read buffer.
  const auto ec = take_available(*link);
  if (ec == asio::error::would_block) return park(std::move(link), first_bytes);
  if (ec) return;
  // Heard from, at once.
  link->place->idle(false);
  first_bytes(std::move(link));
}

}  // namespace

void serve_connection(asio::ip::tcp::socket socket, const Service& service,
                      std::chrono::steady_clock::duration head_time_limit) {
  // On the connection's own loop from here on: the accepting thread only hands it over.
  auto executor = socket.get_executor();
  asio::dispatch(executor, [socket = std::move(socket), &service, head_time_limit]() mutable {
    start(std::make_unique<Link>(std::move(socket), service, head_time_limit));
  });
}

}  // namespace http
