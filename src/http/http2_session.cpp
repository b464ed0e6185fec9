#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <string>

#include "admission/output_budget.hpp"
#include "http/http2_frames.hpp"
#include "http/sessions.hpp"
#include "runtime/asio.hpp"

namespace http::http2 {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t k_write_batch = 128 * 1024;
// A connection may have up to 200 streams open, but only this many handlers at work, and it starts no
// further one while this much of its answers is unsent: the rest wait, unstarted, costing only their
// request, and a stream reset while it waits costs nothing at all.
constexpr std::size_t k_running_streams = 8;
constexpr std::size_t k_unsent_per_connection = k_initial_window;
// A connection gives its batch buffer and nghttp2's frame buffer back only once it has stayed at rest
// this long. Giving pages back flushes them from the TLB of every CPU the process runs on, which costs
// more than the requests a busy connection pauses between.
constexpr auto k_rest_delay = std::chrono::milliseconds(100);

// The completion handler of a stream's task, which holds the stream until it runs. The task's
// cancellation slot is in the stream's signal, and Asio still touches it after the task's last line,
// up to this completion: the stream must not go before.
auto holding(std::shared_ptr<Stream> stream) {
  return [stream = std::move(stream)](std::exception_ptr) {};
}

// One HTTP/2 connection: the socket's reads and writes, the head's deadline (the client's first SETTINGS,
// then each header block), and the tasks that answer its streams. What the bytes mean is for `frames_`. Reads
// and writes are waits with handlers that hold the session, not coroutines: at rest, the session is all there
// is of the connection.
class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(LinkPtr link)
      : link_(std::move(link)),
        socket_(link_->socket),
        connection_(link_->connection()),
        head_deadline_(socket_.get_executor()),
        rest_timer_(socket_.get_executor()),
        output_(admission::OutputBudget::process(), socket_.get_executor(), [this] { end(); }),
        frames_(link_->client, output_) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start();

 private:
  bool receive(const std::uint8_t* data, std::size_t size);
  void arm_head_deadline(Clock::time_point at);
  // Moves the head's deadline on with what has arrived: off once SETTINGS is in, on for a header block.
  void follow_head();
  // Reads until the socket has nothing more, then waits for it; other connections of this thread get
  // their turn between reads.
  void read();
  void tell_connection() {
    if (!connection_) return;
    // A stopping service names the last stream it will answer; the client opens no more here.
    if (!goaway_sent_ && admission::Connections::draining()) {
      goaway_sent_ = true;
      frames_.last_stream();
      wake();
    }
    connection_->idle(frames_.at_rest());
    if (request_due_ && frames_.any_stream()) {
      request_due_ = false;
      connection_->request_due(false);
    }
    // Streams that are only held open (their answers sent) serve nobody.
    connection_->serving(running_ > 0 || output_.unsent() > 0);
  }
  // Sends what there is to send, on a later turn of the loop, so that what this turn adds goes in one
  // batch.
  void wake();
  // Writes batches until there is nothing to send.
  void send();
  // Neither writing nor about to: out_ is not in use.
  bool quiet() const { return !writing_ && !woken_; }
  void end();
  // Gives the buffers back once the connection has stayed at rest for k_rest_delay (one timer at a time).
  void rest_later();
  // Starts waiting streams while the connection's budget allows; the process's is the router's to apply.
  void start_waiting();
  static asio::awaitable<void> run_stream(std::shared_ptr<Session> self, std::shared_ptr<Stream> stream);
  asio::awaitable<void> answer(Stream& stream);

  LinkPtr link_;
  tcp::socket& socket_;
  admission::Connections::Connection* connection_;  // until the session ends
  // Until the client's first SETTINGS, and then while a header block is unfinished: the HTTP/1 head's
  // time limit, which a client could otherwise dodge by never sending END_HEADERS.
  asio::steady_timer head_deadline_;
  enum class HeadWait : std::uint8_t { settings, none, header_block } head_wait_ = HeadWait::settings;
  asio::steady_timer rest_timer_;  // armed while at rest with buffers to give back
  admission::OutputBudget::Account output_;
  Frames frames_;
  std::string out_;           // the batch being written, kept between bursts until the connection rests
  std::uint64_t bursts_ = 0;  // batches written so far: one more means the connection was not at rest
  bool writing_ = false;
  bool woken_ = false;
  bool rest_armed_ = false;
  bool request_due_ = true;  // no stream yet
  std::size_t running_ = 0;
  bool starting_ = false;
  bool ended_ = false;
  bool goaway_sent_ = false;
};

void Session::start() {
  if (!frames_.start()) return;
  if (connection_) {
    connection_->on_close([this] { end(); });
    connection_->request_due(true);
  }
  // The preface is in; the client's SETTINGS, which must follow it, is held to the same time limit as an
  // HTTP/1 request head.
  const HeadClock& clock = link_->clock;
  arm_head_deadline(clock.began ? clock.deadline() : Clock::now() + clock.limit);
  auto& buffer = link_->buffer;
  if (!receive(static_cast<const std::uint8_t*>(buffer.data().data()), buffer.size())) return end();
  buffer = {};
  read();
}

void Session::read() {
  if (ended_) return;
  std::uint8_t* chunk = read_chunk();
  error_code ec;
  const std::size_t n = socket_.read_some(asio::buffer(chunk, k_chunk_size), ec);
  if (ec == asio::error::would_block) {
    socket_.async_wait(tcp::socket::wait_read,
                       asio::bind_allocator(runtime::SlotAllocator<void>(link_->wait_slot),
                                            [self = shared_from_this()](error_code wait_error) {
                                              if (wait_error) return self->end();
                                              self->read();
                                            }));
    return;
  }
  if (ec || !receive(chunk, n)) return end();
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->read(); });
}

bool Session::receive(const std::uint8_t* data, std::size_t size) {
  if (ended_ || !frames_.receive(data, size)) return false;
  // Nothing more has arrived: whatever the peer sends next, it sends knowing only what was sent so far.
  error_code ec;
  if (frames_.owes_window() && socket_.available(ec) == 0 && !ec && !frames_.give_back_window()) return false;
  follow_head();
  start_waiting();
  tell_connection();
  wake();
  return true;
}

void Session::arm_head_deadline(Clock::time_point at) {
  head_deadline_.expires_at(at);
  head_deadline_.async_wait([self = shared_from_this()](error_code ec) {
    if (!ec) self->end();
  });
}

void Session::follow_head() {
  if (head_wait_ == HeadWait::settings && frames_.settings_received()) {
    head_wait_ = HeadWait::none;
    head_deadline_.cancel();
  }
  if (head_wait_ == HeadWait::none && frames_.header_block_open()) {
    head_wait_ = HeadWait::header_block;
    arm_head_deadline(Clock::now() + link_->clock.limit);
  } else if (head_wait_ == HeadWait::header_block && !frames_.header_block_open()) {
    head_wait_ = HeadWait::none;
    head_deadline_.cancel();
  }
}

void Session::start_waiting() {
  // A task started below may end at once and call this again: the loop here goes on in its place.
  if (starting_ || ended_) return;
  starting_ = true;
  while (running_ < k_running_streams && output_.unsent() < k_unsent_per_connection) {
    std::shared_ptr<Stream> stream = frames_.next_request();
    if (!stream) break;
    ++running_;
    stream->running = true;
    auto slot = stream->cancel.slot();
    asio::co_spawn(socket_.get_executor(), run_stream(shared_from_this(), stream),
                   asio::bind_cancellation_slot(slot, holding(stream)));
  }
  starting_ = false;
}

void Session::end() {
  if (ended_) return;
  ended_ = true;
  if (connection_) connection_->on_close(nullptr);
  connection_ = nullptr;
  // Nothing will be sent any more: every handler still at work is cancelled, and the answers are freed.
  frames_.close_all();
  output_.clear();
  head_deadline_.cancel();
  rest_timer_.cancel();
  error_code ec;
  socket_.close(ec);
}

void Session::wake() {
  if (woken_ || writing_ || ended_) return;
  woken_ = true;
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->woken_ = false;
    self->send();
  });
}

void Session::send() {
  if (ended_ || writing_) return;
  out_.clear();
  if (!frames_.send(out_, k_write_batch)) return end();
  // What went out may have freed the budget for a waiting stream.
  start_waiting();
  if (!out_.empty()) {
    ++bursts_;
    writing_ = true;
    asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](error_code ec, std::size_t) {
      self->writing_ = false;
      if (ec) return self->end();
      self->send();
    });
    return;
  }
  if (frames_.finished()) return end();
  // A connection keeps no large batch buffer between bursts: one would otherwise cost every connection
  // that had it 128 KiB for the rest of its life.
  if (out_.capacity() > k_chunk_size) std::string().swap(out_);
  if (frames_.at_rest()) rest_later();
  tell_connection();
}

void Session::rest_later() {
  if (rest_armed_ || ended_) return;
  rest_armed_ = true;
  rest_timer_.expires_after(k_rest_delay);
  rest_timer_.async_wait([self = shared_from_this(), bursts = bursts_](error_code ec) {
    self->rest_armed_ = false;
    if (ec || self->ended_) return;
    // Busy now: it arms this again when it next comes to rest.
    if (!self->quiet() || !self->frames_.at_rest()) return;
    // At rest again, but it was at work meanwhile: the rest is counted from now.
    if (self->bursts_ != bursts) return self->rest_later();
    // At rest, none at all: neither the batch buffer nor the pages of nghttp2's frame buffer.
    std::string().swap(self->out_);
    self->frames_.rest();
  });
}

asio::awaitable<void> Session::run_stream(std::shared_ptr<Session> self, std::shared_ptr<Stream> stream) {
  try {
    co_await self->answer(*stream);
  } catch (...) {
    // Cancelled: the stream or the connection went first.
  }
  // The answer is made: the request's fields are no longer read.
  self->frames_.release_request(*stream);
  stream->running = false;
  --self->running_;
  self->start_waiting();
  self->wake();
}

asio::awaitable<void> Session::answer(Stream& stream) {
  Response response;
  Request request = stream.request.request();
  request.client = link_->client;
  // Without it every HTTP/2 request of an address would wait in one line, a light connection's behind
  // the heavy ones'.
  request.connection = link_->id;
  request.version = Version::http2;
  try {
    response = co_await link_->service(request);
  } catch (...) {
    // Abandoned: only this stream goes.
    if (!stream.closed && !ended_) {
      frames_.cancel(stream);
      wake();
    }
    co_return;
  }
  // Reset by the peer, or the connection went, while the answer was being made.
  if (stream.closed || ended_) co_return;
  stream.response = std::move(response);
  frames_.submit(stream);
  wake();
}

}  // namespace

void serve(LinkPtr link) {
  std::make_shared<Session>(std::move(link))->start();
}

}  // namespace http::http2
