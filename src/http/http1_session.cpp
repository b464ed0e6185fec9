#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <chrono>
#include <optional>
#include <tuple>

#include "admission/output_budget.hpp"
#include "http/http1_parser.hpp"
#include "http/http1_render.hpp"
#include "http/sessions.hpp"
#include "runtime/asio.hpp"
#include "runtime/deadline.hpp"

// GCC 12 takes the session frame's allocation through Asio's recycling allocator, once inlined, for a
// mismatched new and delete: a false alarm, as in the sanitizer builds.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace http::http1 {

namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// The size of one read: reads this small keep a request's buffer small; a larger head just takes
// several reads. An idle keep-alive connection keeps none.
constexpr std::size_t k_read_size = 16 * 1024;
// After the last answer, what the peer still sends is read and dropped, up to these bounds: closing a
// socket with unread data resets the connection, and the peer could lose the answer with it.
constexpr std::size_t k_linger_bytes = 1024 * 1024;
constexpr auto k_linger_time = std::chrono::seconds(2);
// The most one write hands the kernel. The output budget sees progress after each piece, so a reader
// that takes nothing shows as stalled after the first one.
constexpr std::size_t k_write_piece = 64 * 1024;
// What a connection's read buffer grows to with ordinary heads; past it, all of it counts in the memory
// that connections hold, and it is given back once its request is read.
constexpr std::size_t k_base_buffer = 2 * k_read_size;

asio::awaitable<void> drain(tcp::socket& socket) {
  std::array<char, 16 * 1024> sink;
  std::size_t total = 0;
  while (total < k_linger_bytes) {
    const auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), runtime::as_values);
    total += n;
    if (ec) break;
  }
}

asio::awaitable<void> linger_close(tcp::socket& socket) {
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (!ec) co_await runtime::until_deadline(drain(socket), std::chrono::steady_clock::now() + k_linger_time);
  socket.close(ec);
}

// Reads one whole request (its body discarded) into `parser`, its first bytes in `buffer` already.
// Returns the engine's rejection status, 0 for a request ready to serve, or nullopt when the peer went
// away or its request took too long: the time limit runs from the head's first byte to the body's last.
asio::awaitable<std::optional<unsigned>> read_request(tcp::socket& socket, boost::beast::flat_buffer& buffer,
                                                      RequestParser& parser, HeadClock& clock,
                                                      admission::Connections::Connection* connection) {
  std::size_t head_bytes = 0;  // consumed while the head was incomplete
  bool continued = false;
  for (;;) {
    bool held = false;
    if (!parser.got_some()) {
      // Ignored before a request line, yet part of the head: they count toward its size and its time.
      const std::size_t empty =
          leading_empty_lines({static_cast<const char*>(buffer.data().data()), buffer.size()});
      head_bytes += empty;
      buffer.consume(empty);
      // A CR alone may still become an empty line; the parser would take it for a request line.
      held = buffer.size() == 1 && *static_cast<const char*>(buffer.data().data()) == '\r';
    }
    if (buffer.size() > 0 && !held) {
      error_code ec;
      std::size_t n = parser.put(buffer.data(), ec);
      if (!parser.is_header_done()) head_bytes += n;
      buffer.consume(n);
      // The error is looked at before is_done(): the checks on the whole head (on_header_impl) fail a
      // request without a body after Beast has already marked it complete.
      if (ec && ec != bhttp::error::need_more) co_return parser.rejection(ec);
      if (parser.is_done()) {
        clock.began.reset();
        co_return 0u;
      }
      if (!ec && n > 0) continue;
    }
    // Beast's header limit counts only the part of the head still unparsed; ours counts all of it.
    if (!parser.is_header_done() && head_bytes + buffer.size() >= k_max_head) co_return 431u;
    if (parser.is_header_done() && buffer.size() >= k_max_chunk_line) co_return 400u;
    if (parser.is_header_done() && parser.expects_continue() && !continued) {
      // The answer does not depend on the body, but a client that waits for this would not send it, and
      // would wait a while before it does unasked (RFC 9110, section 10.1.1).
      continued = true;
      static constexpr std::string_view k_continue = "HTTP/1.1 100 Continue\r\n\r\n";
      const auto [ec, n] = co_await asio::async_write(socket, asio::buffer(k_continue), runtime::as_values);
      if (ec) co_return std::nullopt;
    }
    const auto into = buffer.prepare(k_read_size);
    // A large head needs a large buffer; what all of them take together is bounded.
    if (connection && !connection->hold(buffer.capacity() > k_base_buffer ? buffer.capacity() : 0))
      co_return 431u;
    if (!clock.began) clock.began = std::chrono::steady_clock::now();
    auto timed = co_await read_some_until(socket, into, clock.deadline());
    if (!timed) co_return std::nullopt;
    const auto [ec, n] = *timed;
    buffer.commit(n);
    if (ec) co_return std::nullopt;
  }
}

// Writes head and body, a piece at a time, so that the budget sees a slow reader's progress.
// Returns the write's error, if any.
asio::awaitable<error_code> write_answer(tcp::socket& socket, std::string_view head, std::string_view body,
                                         admission::OutputBudget::Account& output) {
  output.add(head.size() + body.size());
  const std::size_t first = std::min(body.size(), k_write_piece);
  std::array buffers{asio::buffer(head), asio::buffer(body.data(), first)};
  auto [ec, n] = co_await asio::async_write(socket, buffers, runtime::as_values);
  output.taken(n);
  for (std::size_t at = first; !ec && at < body.size(); at += n) {
    const std::size_t piece = std::min(body.size() - at, k_write_piece);
    std::tie(ec, n) =
        co_await asio::async_write(socket, asio::buffer(body.data() + at, piece), runtime::as_values);
    output.taken(n);
  }
  output.clear();
  co_return ec;
}

asio::awaitable<void> run_session(LinkPtr link) {
  tcp::socket& socket = link->socket;
  boost::beast::flat_buffer& buffer = link->buffer;
  admission::Connections::Connection* const place = link->connection();
  // Shed by the process's output budget: the socket closes, and the write waiting on it fails.
  admission::OutputBudget::Account output(admission::OutputBudget::process(), socket.get_executor(),
                                          [&socket] {
                                            error_code ec;
                                            socket.close(ec);
                                          });
  std::string head;
  for (;;) {
    if (buffer.capacity() > k_base_buffer && buffer.size() < k_read_size) {
      buffer.shrink_to_fit();
      if (place) place->hold(0);
    }
    if (buffer.size() == 0) {
      // No request begun: an idle keep-alive connection is not timed, and is parked with no buffer.
      buffer.shrink_to_fit();
      const error_code ec = take_available(*link);
      if (ec == asio::error::would_block) {
        park(std::move(link), serve);
        co_return;
      }
      if (ec) co_return;
    }
    RequestParser parser;
    auto outcome = co_await read_request(socket, buffer, parser, link->clock, place);
    if (!outcome) co_return;
    if (*outcome != 0) {
      Response rejection;
      rejection.status = *outcome;
      head.clear();
      render_head(head, rejection, false, "close");
      co_await asio::async_write(socket, asio::buffer(head), runtime::as_values);
      co_await linger_close(socket);
      co_return;
    }

    // A whole request in: from here until its answer is out the connection is not closed for another.
    if (place) place->serving(true);
    Request request = parser.request();
    request.client = link->client;
    request.connection = link->id;
    const bool http10 = parser.http10();
    request.version = http10 ? Version::http10 : Version::http11;
    std::optional<Response> response;
    try {
      response.emplace(co_await link->service(request));
    } catch (...) {
      // Abandoned: no answer at all, and whatever else the peer sent is lost with the connection.
      error_code ec;
      socket.close(ec);
      co_return;
    }

    // A service that began to stop while this was answered keeps no connection alive (Connection: close).
    const bool keep_alive = parser.keep_alive() && !admission::Connections::draining();
    // Sent only where the connection's fate is not the version's default (1.0 closes, 1.1 keeps alive).
    std::string_view connection_field;
    if (http10 && keep_alive) connection_field = "keep-alive";
    if (!http10 && !keep_alive) connection_field = "close";
    head.clear();
    render_head(head, *response, http10, connection_field);
    const std::string_view body = request.method == Method::head ? std::string_view() : response->body;
    if (co_await write_answer(socket, head, body, output)) co_return;
    if (place) place->serving(false);
    if (!keep_alive) {
      co_await linger_close(socket);
      co_return;
    }
  }
}

}  // namespace

void serve(LinkPtr link) {
  auto executor = link->socket.get_executor();
  asio::co_spawn(executor, run_session(std::move(link)), asio::detached);
}

}  // namespace http::http1
