#include "http/http2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cassert>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/client_address.hpp"
#include "http/date.hpp"
#include "http/open_streams.hpp"
#include "http/output_budget.hpp"
#include "http/request_fields.hpp"
#include "http/response_fields.hpp"

namespace http::http2 {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

using Clock = std::chrono::steady_clock;

// A header list entry costs its name, its value and 32 octets, as the protocol counts it. With the
// announced list size this also bounds a stream at 524,288 fields; nghttp2 counts neither.
constexpr std::size_t k_field_overhead = 32;
constexpr std::size_t k_max_fields = k_max_header_list / k_field_overhead;
// Enough CONTINUATION frames of the maximum size to carry a full header list (HPACK never makes a
// literal longer than its list entry).
constexpr std::size_t k_max_continuations = k_max_header_list / k_max_frame_size;
constexpr std::size_t k_read_size = 16 * 1024;
constexpr std::size_t k_write_batch = 128 * 1024;
// A connection may have up to 200 streams open, but only this many handlers at work, and it starts no
// further one while this much of its answers is unsent: the rest wait, unstarted, costing only their
// request, and a stream reset while it waits costs nothing at all.
constexpr std::size_t k_running_streams = 8;
constexpr std::size_t k_unsent_per_connection = k_initial_window;

// Per-stream state, shared by the stream task and the connection's stream table (which stands for
// nghttp2: it drops its reference when nghttp2 closes the stream).
struct Stream {
  explicit Stream(std::uint32_t client) : counted(client) {}
  OpenStreams::Ticket counted;
  std::int32_t id = 0;
  RequestFields request;
  std::size_t header_list = 0;
  std::size_t fields = 0;
  bool too_large = false;
  bool closed = false;
  bool running = false;  // its task has started and not yet ended
  // Emitted when the stream closes while its task runs: the handler stops at its next step, and a
  // statement still waiting for a pool connection leaves the line.
  asio::cancellation_signal cancel;
  Response response;
  bool answered = false;  // the body counts in the connection's unsent bytes until sent or dropped
  std::size_t sent = 0;
};

// The completion of a task whose cancellation signal lives in `owner`: the task's cancellation state is
// in that signal's memory and is touched until the task's very end, after its last line has run, so
// `owner` goes with the completion, which comes after that.
template <class T>
auto holding(std::shared_ptr<T> owner) {
  return [owner = std::move(owner)](std::exception_ptr) {};
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const Service& service)
      : socket_(std::move(socket)),
        service_(service),
        wake_(socket_.get_executor()),
        settings_deadline_(socket_.get_executor()),
        output_(OutputBudget::process(), socket_.get_executor(), [this] { end(); }),
        client_(client_address(socket_)) {}
  ~Connection() {
    if (session_) nghttp2_session_del(session_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  asio::awaitable<void> run(boost::beast::flat_buffer buffer, const HeadClock& clock);

 private:
  bool start();
  bool receive(const void* data, std::size_t size);
  void wake() { wake_.cancel(); }
  void end();
  // Starts waiting streams while the connection's budget allows; the process's is the router's to apply.
  void start_waiting();
  void submit(Stream& stream);
  static asio::awaitable<void> write_loop(std::shared_ptr<Connection> self);
  // Ends a connection whose first SETTINGS has not come in time.
  static asio::awaitable<void> await_settings(std::shared_ptr<Connection> self);
  static asio::awaitable<void> run_stream(std::shared_ptr<Connection> self, std::shared_ptr<Stream> stream);
  asio::awaitable<void> answer(Stream& stream);

  Stream* find(std::int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }
  static bool is_request_headers(const nghttp2_frame* frame) {
    return frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
  }

  static int on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* user);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_size, const std::uint8_t* value, std::size_t value_size, std::uint8_t,
                       void* user);
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user);
  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* out, std::size_t size,
                           std::uint32_t* flags, nghttp2_data_source* source, void* user);

  tcp::socket socket_;
  const Service& service_;
  nghttp2_session* session_ = nullptr;
  asio::steady_timer wake_;
  asio::steady_timer settings_deadline_;  // until the client's first SETTINGS
  std::unordered_map<std::int32_t, std::shared_ptr<Stream>> streams_;
  // Streams whose request head is complete, in arrival order, started once nghttp2 has returned (never
  // from a callback) and the budgets allow.
  std::deque<std::shared_ptr<Stream>> waiting_;
  std::size_t running_ = 0;
  bool starting_ = false;
  OutputBudget::Account output_;
  const std::uint32_t client_;  // the peer's address, whose turn its handlers wait for
  bool ended_ = false;
};

bool Connection::start() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
  nghttp2_option* option = nullptr;
  if (nghttp2_option_new(&option) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return false;
  }
  // The default of 8 would cut the announced header list size to about 144 KiB.
  nghttp2_option_set_max_continuations(option, k_max_continuations);
  // Closed streams are kept only for a priority tree, which the service never consults: kept, they
  // would cost every connection a closed stream for each of its 200 at any time.
  nghttp2_option_set_no_closed_streams(option, 1);
  int rv = nghttp2_session_server_new2(&session_, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) {
    session_ = nullptr;
    return false;
  }
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, k_max_concurrent_streams},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, k_initial_window},
      {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, k_max_frame_size},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, k_max_header_list},
  };
  if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) return false;
  return nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, k_connection_window) == 0;
}

asio::awaitable<void> Connection::run(boost::beast::flat_buffer buffer, const HeadClock& clock) {
  if (!start()) co_return;
  asio::co_spawn(socket_.get_executor(), write_loop(shared_from_this()), asio::detached);
  // The preface is in; the client's SETTINGS, which must follow it, is held to the same time limit as an
  // HTTP/1 request head.
  settings_deadline_.expires_at(clock.began ? clock.deadline() : Clock::now() + clock.limit);
  asio::co_spawn(socket_.get_executor(), await_settings(shared_from_this()), asio::detached);
  if (receive(buffer.data().data(), buffer.size())) {
    // Left uninitialised: only what is read into it ever becomes resident.
    std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[k_read_size]);
    for (;;) {
      error_code ec;
      std::size_t n = co_await socket_.async_read_some(asio::buffer(chunk.get(), k_read_size),
                                                       asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !receive(chunk.get(), n)) break;
    }
  }
  end();
}

bool Connection::receive(const void* data, std::size_t size) {
  if (ended_) return false;
  if (nghttp2_session_mem_recv(session_, static_cast<const std::uint8_t*>(data), size) < 0) return false;
  start_waiting();
  wake();
  return true;
}

void Connection::start_waiting() {
  if (starting_ || ended_) return;  // a stream that ends at once, inside the loop below
  starting_ = true;
  while (!waiting_.empty() && running_ < k_running_streams && output_.unsent() < k_unsent_per_connection) {
    auto stream = std::move(waiting_.front());
    waiting_.pop_front();
    if (stream->closed) continue;
    ++running_;
    stream->running = true;
    auto slot = stream->cancel.slot();
    asio::co_spawn(socket_.get_executor(), run_stream(shared_from_this(), stream),
                   asio::bind_cancellation_slot(slot, holding(stream)));
  }
  starting_ = false;
}

void Connection::end() {
  if (ended_) return;
  ended_ = true;
  // Nothing will be sent any more: every handler still at work is cancelled, and the answers are freed.
  for (auto& [id, stream] : streams_) {
    stream->closed = true;
    if (stream->running) stream->cancel.emit(asio::cancellation_type::terminal);
  }
  streams_.clear();
  waiting_.clear();
  output_.clear();
  settings_deadline_.cancel();
  wake();
  error_code ec;
  socket_.close(ec);
}

asio::awaitable<void> Connection::await_settings(std::shared_ptr<Connection> self) {
  error_code ec;
  co_await self->settings_deadline_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) self->end();
}

asio::awaitable<void> Connection::write_loop(std::shared_ptr<Connection> self) {
  std::string out;
  while (!self->ended_) {
    out.clear();
    while (out.size() < k_write_batch) {
      const std::uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(self->session_, &data);
      if (n < 0) {
        self->end();
        co_return;
      }
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    self->start_waiting();
    error_code ec;
    if (!out.empty()) {
      co_await asio::async_write(self->socket_, asio::buffer(out),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      continue;
    }
    // Both sides done (GOAWAY exchanged, or a connection error sent): the connection is over.
    if (!nghttp2_session_want_read(self->session_) && !nghttp2_session_want_write(self->session_)) break;
    // A connection at rest keeps no batch buffer: one burst would otherwise cost every connection that
    // had it 128 KiB for the rest of its life.
    if (out.capacity() > k_read_size) std::string().swap(out);
    self->wake_.expires_at(asio::steady_timer::time_point::max());
    co_await self->wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  self->end();
}

asio::awaitable<void> Connection::run_stream(std::shared_ptr<Connection> self,
                                             std::shared_ptr<Stream> stream) {
  try {
    co_await self->answer(*stream);
  } catch (...) {
    // Cancelled: the stream or the connection went first.
  }
  stream->running = false;
  --self->running_;
  self->start_waiting();
  self->wake();
}

asio::awaitable<void> Connection::answer(Stream& stream) {
  Response response;
  if (stream.too_large) {
    response.status = 431;
  } else {
    Request request = stream.request.request();
    request.client = client_;
    try {
      response = co_await service_(request);
    } catch (...) {
      // Abandoned: only this stream goes.
      if (!stream.closed && !ended_) {
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_CANCEL);
        wake();
      }
      co_return;
    }
  }
  // Reset by the peer, or the connection went, while the answer was being made.
  if (stream.closed || ended_) co_return;
  stream.response = std::move(response);
  submit(stream);
  wake();
}

void Connection::submit(Stream& stream) {
  const Response& r = stream.response;
  const Decimal status(r.status);
  const Decimal length(r.body.size());
  std::array<nghttp2_nv, 1 + k_max_response_fields> nva;  // :status, then the answer's own fields
  std::size_t count = 0;
  auto add = [&](std::string_view name, std::string_view value) {
    assert(count < nva.size());
    nva[count++] = {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NONE};
  };
  add(":status", status.view());
  for_each_field(r, {length.view(), {}, http_date()}, add);

  nghttp2_data_provider body{};
  body.source.ptr = &stream;
  body.read_callback = read_body;
  const bool with_body = stream.request.method != Method::head && !r.body.empty();
  if (with_body) {
    stream.answered = true;
    output_.add(r.body.size());
  }
  // nghttp2 copies the fields; the body is read from `stream`, which the stream table keeps until close.
  if (nghttp2_submit_response(session_, stream.id, nva.data(), count, with_body ? &body : nullptr) != 0) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_INTERNAL_ERROR);
  }
}

int Connection::on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
  if (!is_request_headers(frame)) return 0;
  auto* self = static_cast<Connection*>(user);
  auto stream = std::make_shared<Stream>(self->client_);
  if (!stream->counted) {
    // Not tracked: its header block is decoded and dropped, and the client may send it again later.
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_REFUSED_STREAM);
    return 0;
  }
  stream->id = frame->hd.stream_id;
  self->streams_.insert_or_assign(stream->id, std::move(stream));
  return 0;
}

int Connection::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                          std::size_t name_size, const std::uint8_t* value, std::size_t value_size,
                          std::uint8_t, void* user) {
  if (!is_request_headers(frame)) return 0;
  Stream* stream = static_cast<Connection*>(user)->find(frame->hd.stream_id);
  if (!stream) return 0;
  stream->header_list += name_size + value_size + k_field_overhead;
  if (++stream->fields > k_max_fields || stream->header_list > k_max_header_list) stream->too_large = true;
  if (stream->too_large) return 0;
  const std::string_view n(reinterpret_cast<const char*>(name), name_size);
  const std::string_view v(reinterpret_cast<const char*>(value), value_size);
  if (n == ":method")
    stream->request.method = method_of(v);
  else if (n == ":path")
    stream->request.target.assign(v);
  else
    stream->request.keep(n, v);
  return 0;
}

int Connection::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<Connection*>(user);
  if (frame->hd.type == NGHTTP2_SETTINGS && !(frame->hd.flags & NGHTTP2_FLAG_ACK))
    self->settings_deadline_.cancel();
  if (!is_request_headers(frame)) return 0;
  auto it = self->streams_.find(frame->hd.stream_id);
  if (it != self->streams_.end()) self->waiting_.push_back(it->second);
  return 0;
}

int Connection::on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
  auto* self = static_cast<Connection*>(user);
  auto it = self->streams_.find(id);
  if (it == self->streams_.end()) return 0;
  Stream& stream = *it->second;
  stream.closed = true;
  if (stream.answered) self->output_.taken(stream.response.body.size() - stream.sent, false);
  if (stream.running) stream.cancel.emit(asio::cancellation_type::terminal);
  self->streams_.erase(it);
  return 0;
}

ssize_t Connection::read_body(nghttp2_session*, std::int32_t, std::uint8_t* out, std::size_t size,
                              std::uint32_t* flags, nghttp2_data_source* source, void* user) {
  auto* stream = static_cast<Stream*>(source->ptr);
  const std::string& body = stream->response.body;
  std::size_t n = std::min(size, body.size() - stream->sent);
  std::memcpy(out, body.data() + stream->sent, n);
  stream->sent += n;
  static_cast<Connection*>(user)->output_.taken(n);
  if (stream->sent == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

}  // namespace

asio::awaitable<void> run_session(tcp::socket socket, boost::beast::flat_buffer buffer,
                                  const Service& service, HeadClock clock) {
  auto connection = std::make_shared<Connection>(std::move(socket), service);
  co_await connection->run(std::move(buffer), clock);
}

}  // namespace http::http2
