#include "http/sniff.hpp"

#include <algorithm>
#include <boost/beast/core/flat_buffer.hpp>
#include <string_view>
#include <tuple>

#include "admission/connections.hpp"
#include "http/client_address.hpp"
#include "http/sessions.hpp"
#include "runtime/asio.hpp"

namespace http {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view k_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// Enough for a whole typical request; a larger one is read on by the protocol chosen.
constexpr std::size_t k_read_size = 4 * 1024;

enum class Protocol { undecided, http1, http2 };

Protocol sniff(const boost::beast::flat_buffer& buffer) {
  std::string_view got(static_cast<const char*>(buffer.data().data()), buffer.size());
  std::size_t n = std::min(got.size(), k_preface.size());
  // Decided at the first byte that differs, so a short HTTP/1 request never waits for 24 bytes.
  if (got.substr(0, n) != k_preface.substr(0, n)) return Protocol::http1;
  return n == k_preface.size() ? Protocol::http2 : Protocol::undecided;
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, const Service& service,
                                       Clock::duration head_time_limit) {
  try {
    admission::Connections::Connection connection(admission::Connections::process(), client_address(socket),
                                                  socket.get_executor());
    // Its address holds its share already: closed unread.
    if (!connection) co_return;
    connection.on_close([&socket] {
      boost::system::error_code ec;
      socket.close(ec);
    });
    boost::beast::flat_buffer buffer;
    // Set by the first read: the time limit on the first head counts from it, whichever protocol.
    std::optional<Clock::time_point> first_byte;
    for (;;) {
      if (const Protocol protocol = sniff(buffer); protocol != Protocol::undecided) {
        const HeadClock clock{first_byte, head_time_limit};
        connection.on_close(nullptr);
        if (protocol == Protocol::http2)
          co_await http2::run_session(std::move(socket), std::move(buffer), service, clock, &connection);
        else
          co_await http1::run_session(std::move(socket), std::move(buffer), service, clock, &connection);
        co_return;
      }
      std::tuple<boost::system::error_code, std::size_t> got;
      if (!first_byte) {
        connection.idle(true);
        got = co_await socket.async_read_some(buffer.prepare(k_read_size), runtime::as_values);
        connection.idle(false);
        first_byte = Clock::now();
      } else {
        // A prefix of the preface so far: still possibly an HTTP/1 head, so under its limit.
        auto timed =
            co_await read_some_until(socket, buffer.prepare(k_read_size), *first_byte + head_time_limit);
        if (!timed) co_return;
        got = *timed;
      }
      const auto [ec, n] = got;
      buffer.commit(n);
      if (ec) co_return;
    }
  } catch (...) {
    // Nothing to report to: the connection is dropped (closing the socket) and the service goes on.
  }
}

}  // namespace http
