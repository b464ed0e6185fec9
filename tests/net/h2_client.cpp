/*
 * Drives one nghttp2 client session over a blocking loopback socket, with no thread of its own.
 * Requests, resets and pings are queued in the session and written out by flush(). Answers are
 * read only inside pump_until(), which feeds received bytes to nghttp2; its callbacks then fill
 * streams_ and the connection flags that the waits test. So a result is complete only after a wait
 * on its stream has succeeded.
 */
#include "h2_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/process.hpp"

namespace test {

H2Client::H2Client(std::uint16_t port, std::size_t max_header_block) {
  fd_ = connect_loopback(port);
  if (fd_ < 0) throw std::runtime_error("connect failed");

  nghttp2_session_callbacks* cb;
  nghttp2_session_callbacks_new(&cb);
  nghttp2_session_callbacks_set_on_header_callback(
      cb,
      [](nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
         const uint8_t* value, size_t valuelen, uint8_t, void* user) -> int {
        auto* self = static_cast<H2Client*>(user);
        // Other fields of the answer are dropped; status stays empty until this one arrives.
        if (std::string(reinterpret_cast<const char*>(name), namelen) == ":status")
          self->streams_[frame->hd.stream_id].status =
              std::string(reinterpret_cast<const char*>(value), valuelen);
        return 0;
      });
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
      cb, [](nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) -> int {
        static_cast<H2Client*>(user)->streams_[id].body.append(reinterpret_cast<const char*>(data), len);
        return 0;
      });
  nghttp2_session_callbacks_set_on_stream_close_callback(
      cb, [](nghttp2_session*, int32_t id, uint32_t error_code, void* user) -> int {
        auto& s = static_cast<H2Client*>(user)->streams_[id];
        s.closed = true;
        s.error_code = error_code;
        return 0;
      });
  nghttp2_session_callbacks_set_on_frame_recv_callback(
      cb, [](nghttp2_session*, const nghttp2_frame* frame, void* user) -> int {
        auto* self = static_cast<H2Client*>(user);
        if (frame->hd.type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK)) self->ping_acked_ = true;
        // Reading goes on after a GOAWAY, so streams still open can finish although alive_ is
        // already false.
        if (frame->hd.type == NGHTTP2_GOAWAY) {
          self->alive_ = false;
          self->goaway_error_ = frame->goaway.error_code;
        }
        return 0;
      });
  nghttp2_option* option;
  nghttp2_option_new(&option);
  // Without this, nghttp2 refuses to send header blocks above its default of 64 KiB.
  nghttp2_option_set_max_send_header_block_length(option, max_header_block);
  nghttp2_session_client_new2(&session_, cb, this, option);
  // The session keeps its own copies of the options and callbacks, so both can be freed here.
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(cb);
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  flush();
}

H2Client::~H2Client() {
  nghttp2_session_del(session_);
  ::close(fd_);
}

std::int32_t H2Client::get(const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {":method", "GET"}, {":scheme", "http"}, {":authority", "127.0.0.1"}, {":path", path}};
  fields.insert(fields.end(), extra.begin(), extra.end());
  std::vector<nghttp2_nv> nva;
  // The entries point into the strings of fields, so fields must not change from here until the
  // submit, which copies them.
  for (auto& [n, v] : fields)
    nva.push_back({reinterpret_cast<uint8_t*>(n.data()), reinterpret_cast<uint8_t*>(v.data()), n.size(),
                   v.size(), NGHTTP2_NV_FLAG_NONE});
  std::int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), nullptr, nullptr);
  streams_[id];
  flush();
  return id;
}

void H2Client::reset(std::int32_t stream) {
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream, NGHTTP2_CANCEL);
  flush();
}

bool H2Client::ping() {
  // Cleared first, so that an acknowledgement of an earlier ping cannot satisfy this wait.
  ping_acked_ = false;
  nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr);
  flush();
  return pump_until([this] { return ping_acked_; });
}

bool H2Client::wait_closed(std::int32_t stream) {
  return pump_until([this, stream] { return streams_[stream].closed; });
}

bool H2Client::wait_ended() {
  // A GOAWAY alone does not end the wait: the server closes once it has sent it.
  pump_until([] { return false; });
  return goaway_error_.has_value();
}

void H2Client::flush() {
  for (;;) {
    const uint8_t* data;
    ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n <= 0) return;
    // send() may take only part of the block: of 100 bytes it might write 60, and the next pass
    // sends the last 40. The block must be used up before nghttp2_session_mem_send is called
    // again, which invalidates it.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::send(fd_, data + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
      if (w <= 0) {
        alive_ = false;
        return;
      }
      done += w;
    }
  }
}

bool H2Client::pump_until(const std::function<bool()>& done) {
  // The deadline is set once for the whole wait, so a peer that keeps sending does not extend it.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint8_t chunk[65536];
  while (!done()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      alive_ = false;
      return done();
    }
    if (nghttp2_session_mem_recv(session_, chunk, static_cast<size_t>(n)) < 0) {
      alive_ = false;
      return false;
    }
    // Reading can queue replies such as SETTINGS acknowledgements and window updates; left unsent,
    // a large body would stall once its flow-control window ran out.
    flush();
  }
  return true;
}

}  // namespace test
