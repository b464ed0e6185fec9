#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "admission/connections.hpp"
#include "http/head_clock.hpp"
#include "http/service.hpp"
#include "runtime/handler_slot.hpp"

namespace http {

// The most one read takes from a socket.
inline constexpr std::size_t k_chunk_size = 16 * 1024;

// This thread's read buffer, k_chunk_size bytes: reads go into it once the socket has bytes to give, and
// what they got is consumed or copied before the next wait, so that a connection that waits holds no
// read buffer of its own.
std::uint8_t* read_chunk();

// What one connection keeps from its accept to its close. Between requests nothing else is left of it:
// no coroutine, only a wait on its socket (park), so that ten thousand idle connections cost little
// more than their sockets.
struct Link {
  Link(boost::asio::ip::tcp::socket socket, const Service& service,
       std::chrono::steady_clock::duration head_time_limit = k_head_time_limit);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Null for a connection not counted among the process's (a session under test).
  admission::Connections::Connection* connection() { return place ? &*place : nullptr; }

  boost::asio::ip::tcp::socket socket;
  const Service& service;
  const std::uint32_t client;  // the peer's address
  const std::uint64_t id;      // no other connection of the process has it
  std::optional<admission::Connections::Connection> place;
  boost::beast::flat_buffer buffer;  // bytes read and not yet consumed
  HeadClock clock;                   // the request under way, if any
  runtime::HandlerSlot wait_slot;    // the wait for its next bytes (asio::bind_allocator)
};
using LinkPtr = std::unique_ptr<Link>;

// Appends what the socket holds now to the link's buffer, read through the thread's chunk:
// would_block when it has nothing yet. (A link's socket is non-blocking.)
boost::system::error_code take_available(Link& link);

// Parks a link whose socket has just had nothing to give (take_available said would_block): waits for
// its next bytes, holding nothing but the link, takes them and calls `resume` with it on the socket's
// executor. Meanwhile the connection counts as idle. The link ends, closing the connection, when the
// peer goes or the socket is closed (by the process, to make room).
void park(LinkPtr link, void (*resume)(LinkPtr));

}  // namespace http
