/*
 * Carries a connection from one request to the next: park waits with only the link held,
 * take_available copies what arrived from the thread's chunk into the link's buffer, and `resume`
 * then owns the link.
 */
#include "http/link.hpp"

#include <boost/asio/bind_allocator.hpp>

#include "http/client_address.hpp"
#include "metrics/metrics.hpp"
#include "runtime/asio.hpp"

namespace http {

std::uint8_t* read_chunk() {
  static thread_local std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[k_chunk_size]);
  return chunk.get();
}

Link::Link(asio::ip::tcp::socket s, const Service& service_,
           std::chrono::steady_clock::duration head_time_limit)
    : socket(std::move(s)),
      service(service_),
      client(client_address(socket)),
      id(admission::Connections::next_id()),
      clock{std::nullopt, head_time_limit} {
  metrics::connection_opened();
  // Reads try the socket before waiting on it. Should this fail, so does every read.
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
}

Link::~Link() {
  metrics::connection_closed();
}

boost::system::error_code take_available(Link& link) {
  boost::system::error_code ec;
  const std::size_t n = link.socket.read_some(asio::buffer(read_chunk(), k_chunk_size), ec);
  // The buffer grows by what was read, 200 bytes for a 200-byte read, not by a whole chunk.
  if (!ec) link.buffer.commit(asio::buffer_copy(link.buffer.prepare(n), asio::buffer(read_chunk(), n)));
  return ec;
}

void park(LinkPtr link, void (*resume)(LinkPtr)) {
  if (auto* connection = link->connection()) connection->idle(true);
  // Socket and allocator are taken from the link first, because the handler's capture below moves
  // `link` away; the Link itself stays where it is.
  auto& socket = link->socket;
  const runtime::SlotAllocator<void> allocator(link->wait_slot);
  socket.async_wait(
      asio::ip::tcp::socket::wait_read,
      asio::bind_allocator(allocator, [link = std::move(link), resume](boost::system::error_code ec) mutable {
        // Returning without `resume` destroys the handler and the link it owns, which closes the
        // socket.
        if (ec) return;
        ec = take_available(*link);
        // Woken with nothing to read after all: waits again.
        if (ec == asio::error::would_block) return park(std::move(link), resume);
        if (ec) return;
        if (auto* connection = link->connection()) connection->idle(false);
        resume(std::move(link));
      }));
}

}  // namespace http
