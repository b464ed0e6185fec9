#pragma once

#include <nghttp2/nghttp2.h>

#include <array>
#include <boost/asio/cancellation_signal.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "admission/open_streams.hpp"
#include "admission/output_budget.hpp"
#include "http/message.hpp"
#include "http/request_fields.hpp"

namespace http::http2 {

// What the server announces in its SETTINGS, and the connection's receive window.
inline constexpr std::uint32_t k_max_concurrent_streams = 200;
inline constexpr std::uint32_t k_initial_window = 1'048'576;
inline constexpr std::int32_t k_connection_window = 1'048'576;
inline constexpr std::uint32_t k_max_frame_size = 16'384;
inline constexpr std::uint32_t k_max_header_list = 16'777'216;

// One stream, shared by its task and the stream table; the table drops its share when nghttp2 closes
// the stream.
struct Stream {
  Stream(std::uint32_t client, std::size_t connection_streams) : counted(client, connection_streams) {}
  admission::OpenStreams::Ticket counted;
  std::int32_t id = 0;
  RequestFields request;
  std::size_t held = 0;  // the bytes of `request`, counted in the connection's and the process's holdings
  bool refused = false;  // its fields would take its connection or the process past their bound
  std::size_t header_list = 0;
  std::size_t fields = 0;
  bool closed = false;
  bool running = false;  // its task has started and not yet ended
  // Emitted when the stream closes while its task runs: the handler stops at its next step, and a
  // statement still waiting for a pool connection leaves the line.
  boost::asio::cancellation_signal cancel;
  Response response;
  // The body counts in the connection's unsent bytes until sent or dropped, and is freed once sent: a
  // client that never ends its side of the stream holds no answer.
  bool answered = false;
  std::size_t sent = 0;
  // The answer's echoed fields, counted as unsent until its HEADERS frame is out: a client that reads
  // nothing could otherwise have every stream's 64 kB origin queued in nghttp2 uncounted.
  std::size_t unsent_fields = 0;
};

// The protocol side of one HTTP/2 connection, without its I/O: nghttp2 and its callbacks, which keep
// the table of open streams. The session (http2_session.cpp) hands it the bytes it reads, writes what
// it has to send, and runs the streams whose request is complete, taken from here in arrival order.
class Frames {
 public:
  // `output` counts the answers' bodies until sent or dropped; it must outlive this.
  Frames(std::uint32_t client, admission::OutputBudget::Account& output) : client_(client), output_(output) {}
  ~Frames();
  Frames(const Frames&) = delete;
  Frames& operator=(const Frames&) = delete;

  // Makes the nghttp2 session and queues the server's SETTINGS; false if nghttp2 fails.
  bool start();
  // Hands nghttp2 bytes read from the peer; false for a connection error.
  bool receive(const std::uint8_t* data, std::size_t size);
  // The DATA received so far is dropped: once the peer has used up the connection's window or a
  // stream's, that window goes back to it. To be called only when every byte that had arrived has been
  // received, so that a peer that sends past its window has not been granted more meanwhile: it gets
  // FLOW_CONTROL_ERROR. False for a connection error.
  bool give_back_window();
  // DATA has been received and not yet given back: only then has give_back_window() anything to do.
  bool owes_window() const { return unconsumed_connection_ != 0 && !gave_up_; }
  // Appends what nghttp2 has to send to `out`, until `out` holds `limit` bytes or nothing is left;
  // false for a connection error.
  bool send(std::string& out, std::size_t limit);
  // Both sides are done (GOAWAY exchanged, or a connection error sent).
  bool finished() const;
  // At rest (at_rest()): the pages of nghttp2's frame buffer go back to the system, to be had again,
  // zeroed, by the next frame: nothing in it outlives the frame it was filled for.
  void rest();
  // No stream open and nothing to send.
  bool at_rest() const { return streams_.empty() && !nghttp2_session_want_write(session_); }
  // The client has opened a stream, whatever became of it.
  bool any_stream() const { return nghttp2_session_get_last_proc_stream_id(session_) > 0; }
  // The client's first SETTINGS has come.
  bool settings_received() const { return settings_received_; }
  // A header block has begun (HEADERS without END_HEADERS) and its last CONTINUATION has not come: the
  // session holds it to the head's time limit.
  bool header_block_open() const { return header_block_open_; }

  // The next stream whose request head is complete, in arrival order, skipping those closed meanwhile;
  // null when there is none.
  std::shared_ptr<Stream> next_request();
  // Queues `stream.response`: the fields at once, the body (not for HEAD) as flow control lets it go.
  void submit(Stream& stream);
  // Queues a GOAWAY (NO_ERROR) naming the last stream the client has opened: those are answered, and
  // no later one is taken.
  void last_stream();
  // Resets `stream` with CANCEL: its handler gave up.
  void cancel(Stream& stream);
  // The handler has what it needs from the request: its fields are freed.
  void release_request(Stream& stream);
  // The connection ends: every stream closes, its running handler is cancelled, and the table empties.
  void close_all();

 private:
  Stream* find(std::int32_t id);

  static int on_begin_frame(nghttp2_session*, const nghttp2_frame_hd* header, void* user);
  static int on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* user);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_size, const std::uint8_t* value, std::size_t value_size, std::uint8_t,
                       void* user);
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user);
  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t*,
                           std::size_t size, void* user);
  // Writes the announced stream limit into the server's SETTINGS, the first frame in `out` from `at`.
  void announce(std::string& out, std::size_t at);
  // Ends the connection with GOAWAY `code`; nghttp2 reads nothing more from it.
  int give_up(std::uint32_t code);
  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* out, std::size_t size,
                           std::uint32_t* flags, nghttp2_data_source* source, void* user);

  static void* allocate(std::size_t size, void* user);
  static void release(void* at, void* user);
  static void* allocate_zeroed(std::size_t count, std::size_t size, void* user);
  static void* reallocate(void* at, std::size_t size, void* user);

  const std::uint32_t client_;  // the peer's address, under which its open streams are counted
  admission::OutputBudget::Account& output_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, std::shared_ptr<Stream>> streams_;
  // Streams whose request head is complete, in arrival order, until the session starts them: never
  // from a callback, only once nghttp2 has returned. A vector read from `next_request_` on, not a
  // deque: libstdc++'s holds a 512-byte block even empty, on every idle connection.
  std::vector<std::shared_ptr<Stream>> requests_;
  std::size_t next_request_ = 0;
  bool settings_received_ = false;
  bool header_block_open_ = false;
  bool announced_ = false;  // the SETTINGS has gone out with the announced stream limit
  // The last streams closed with an error code (reset by either side), whose late HEADERS is no fault.
  std::array<std::int32_t, 8> reset_{};
  std::uint8_t next_reset_ = 0;
  bool gave_up_ = false;
  bool sent_since_rest_ = false;
  // nghttp2's blocks of a page or more, mapped apart (allocate()).
  struct Mapped {
    void* at;
    std::size_t size;
    std::size_t mapped;
  };
  std::vector<Mapped> mapped_blocks_;
  Mapped* mapped(void* at);
  std::size_t size_of(void* at);
  std::size_t held_ = 0;  // request fields kept by this connection's streams
  // Header bytes decoded against wire bytes received: decoding has a cost the sender need not pay.
  std::size_t decoded_ = 0;
  std::size_t received_ = 0;
  // DATA taken in and not yet given back as window (give_back_window).
  std::size_t unconsumed_connection_ = 0;
  std::unordered_map<std::int32_t, std::size_t> unconsumed_streams_;
};

}  // namespace http::http2
