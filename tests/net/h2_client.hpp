#pragma once

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test {

// A blocking HTTP/2 prior-knowledge client on nghttp2, for what command-line clients cannot do
// (resetting a stream at a chosen moment, very large header lists). Every wait gives up after 10 s.
class H2Client {
 public:
  struct StreamResult {
    std::optional<std::string> status;
    std::string body;
    bool closed = false;
    std::uint32_t error_code = 0;
  };

  explicit H2Client(std::uint16_t port, std::size_t max_header_block = 64 * 1024);
  ~H2Client();
  H2Client(const H2Client&) = delete;
  H2Client& operator=(const H2Client&) = delete;

  std::int32_t get(const std::string& path,
                   const std::vector<std::pair<std::string, std::string>>& extra = {});
  void reset(std::int32_t stream);
  // Sends a PING and waits for its acknowledgement: everything sent before it has been read by the peer.
  bool ping();
  bool wait_closed(std::int32_t stream);
  const StreamResult& result(std::int32_t stream) { return streams_[stream]; }
  bool connection_alive() const { return alive_; }
  // The error code of the server's GOAWAY, once one came.
  std::optional<std::uint32_t> goaway_error() const { return goaway_error_; }
  // Reads until the server closes the connection (or 10 s pass); true if a GOAWAY came.
  bool wait_ended();

 private:
  bool pump_until(const std::function<bool()>& done);
  void flush();

  int fd_ = -1;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, StreamResult> streams_;
  bool ping_acked_ = false;
  bool alive_ = true;
  std::optional<std::uint32_t> goaway_error_;
};

}  // namespace test
