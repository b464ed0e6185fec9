#include "http/listener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "admission/connections.hpp"
#include "http/sniff.hpp"
#include "runtime/asio.hpp"

namespace http {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {
constexpr int k_backlog = 4096;
// Connections accepted in a row before the accepting loop's other work gets a turn.
constexpr std::size_t k_turn = 256;
}  // namespace

tcp::acceptor listen(asio::io_context& context, std::uint16_t port, bool share_port) {
  return listen(context, tcp::endpoint(asio::ip::address_v4::any(), port), share_port);
}

tcp::acceptor listen(asio::io_context& context, const tcp::endpoint& endpoint, bool share_port) {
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
  if (share_port) {
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
      throw boost::system::system_error(error_code(errno, boost::system::system_category()), "SO_REUSEPORT");
  }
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

namespace {

// Errors of accept that belong to one connection, or to none: the next may be taken at once.
bool passing(int error) {
  switch (error) {
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
      return true;
    default:
      return false;
  }
}

// Accepted and handed to a loop, not yet taken up there: a stopping service waits for these too.
std::atomic<std::size_t> g_in_intake{0};

// Where accepted connections go: each to a loop's intake, taken up there a few at a time. A loop takes
// up only k_intake_turn of them before its other work has a turn: under a burst of new connections a
// request already let in needs several turns of its loop (its handler's, its answer's), and with every
// newcomer queued ahead of each it would wait for them all.
class Door {
 public:
  Door(std::vector<asio::any_io_executor> loops, tcp protocol, const Service& service)
      : loops_(std::move(loops)),
        intakes_(std::make_unique<Intake[]>(loops_.size())),
        protocol_(protocol),
        service_(service) {}
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;
  // Those never taken up are closed. Their loops may be gone (a test's, stopped first), and the sockets'
  // services with them: only the descriptors are touched.
  ~Door() {
    for (std::size_t i = 0; i < loops_.size(); ++i)
      for (tcp::socket* socket : intakes_[i].sockets) {
        ::close(socket->native_handle());
        g_in_intake.fetch_sub(1, std::memory_order_relaxed);
      }
  }

  // Each to the next loop in turn. The accepting thread only.
  static void hand_over(const std::shared_ptr<Door>& door, int fd) {
    const std::size_t loop = door->next_++ % door->loops_.size();
    // Registered with its loop's reactor here rather than there: the reactor keeps each socket's state
    // for reuse, and made by this thread it sits with the others in this thread's heap, not scattered
    // among the sessions' memory, which a burst's end would then not give back.
    auto socket = std::make_unique<tcp::socket>(door->loops_[loop]);
    error_code ec;
    socket->assign(door->protocol_, fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    // Answers go out in one write each; waiting to coalesce them only adds latency.
    socket->set_option(tcp::no_delay(true), ec);
    Intake& intake = door->intakes_[loop];
    g_in_intake.fetch_add(1, std::memory_order_relaxed);
    {
      std::lock_guard lock(intake.mutex);
      intake.sockets.push_back(socket.release());
      if (std::exchange(intake.scheduled, true)) return;
    }
    asio::post(door->loops_[loop], [door, loop] { take_up(door, loop); });
  }

 private:
  static constexpr std::size_t k_intake_turn = 16;

  struct Intake {
    std::mutex mutex;
    std::deque<tcp::socket*> sockets;  // owned, oldest first
    bool scheduled = false;            // a take_up() is posted
  };

  // On the loop: the oldest few of its intake, and another turn later if more wait.
  static void take_up(const std::shared_ptr<Door>& door, std::size_t loop) {
    Intake& intake = door->intakes_[loop];
    std::unique_ptr<tcp::socket> taken[k_intake_turn];
    std::size_t n = 0;
    bool more = false;
    {
      std::lock_guard lock(intake.mutex);
      for (; n < k_intake_turn && !intake.sockets.empty(); ++n) {
        taken[n].reset(intake.sockets.front());
        intake.sockets.pop_front();
      }
      more = !intake.sockets.empty();
      intake.scheduled = more;
    }
    if (more) asio::post(door->loops_[loop], [door, loop] { take_up(door, loop); });
    for (std::size_t i = 0; i < n; ++i) {
      serve_connection(std::move(*taken[i]), door->service_);
      g_in_intake.fetch_sub(1, std::memory_order_relaxed);
    }
  }

  const std::vector<asio::any_io_executor> loops_;
  std::unique_ptr<Intake[]> intakes_;
  const tcp protocol_;
  const Service& service_;
  std::size_t next_ = 0;
};

}  // namespace

std::size_t connections_in_intake() {
  return g_in_intake.load(std::memory_order_relaxed);
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::vector<asio::any_io_executor> workers,
                                  const Service& service) {
  // Shared with the loops' turns to take up what was handed over, which may outlive this loop.
  auto door = std::make_shared<Door>(std::move(workers), acceptor.local_endpoint().protocol(), service);
  asio::steady_timer pause(acceptor.get_executor());
  // Takes what the kernel holds, and waits for more only once there is none.
  std::size_t taken = 0;
  auto& connections = admission::Connections::process();
  while (acceptor.is_open()) {
    // The descriptors kept for the database are not the clients' to take: past the connections' room,
    // the next ones wait in the kernel's queue until one closes.
    if (!connections.room_for(connections_in_intake())) {
      pause.expires_after(std::chrono::milliseconds(10));
      if (const auto [cut_short] = co_await pause.async_wait(runtime::as_values); cut_short) co_return;
      continue;
    }
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      Door::hand_over(door, fd);
      // Now and then the loop's other work (its timers) gets a turn, even in a long burst.
      if (++taken % k_turn == 0) co_await asio::post(acceptor.get_executor(), asio::use_awaitable);
      continue;
    }
    const int error = errno;
    if (passing(error)) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      const auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, runtime::as_values);
      if (ec == asio::error::operation_aborted) co_return;
      if (!ec) continue;
    }
    // Typically out of descriptors; retry shortly rather than spin.
    pause.expires_after(std::chrono::milliseconds(50));
    if (const auto [cut_short] = co_await pause.async_wait(runtime::as_values); cut_short) co_return;
  }
}

void serve(tcp::acceptor& acceptor, std::vector<asio::any_io_executor> workers, const Service& service) {
  auto& context =
      static_cast<asio::io_context&>(asio::query(acceptor.get_executor(), asio::execution::context));
  asio::co_spawn(context, accept_loop(acceptor, std::move(workers), service), asio::detached);
  context.run();
}

}  // namespace http
