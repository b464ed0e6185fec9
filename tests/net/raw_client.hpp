#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test {

struct Reply {
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> fields;  // in the order received, names lower-cased
  std::string body;

  std::optional<std::string> field(const std::string& name) const;
  std::vector<std::string> names() const;
};

// A blocking loopback TCP client; every read gives up after 10 s, so a test cannot hang.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Sends all of `data`; a peer that already closed is not an error here (the answer may still be read).
  void send(const std::string& data);
  void shutdown_send();
  // One answer; `head_only` for the answer to HEAD. nullopt when the connection ended first.
  std::optional<Reply> read(bool head_only = false);
  // True when the peer has closed the connection and nothing more is left to read.
  bool at_eof();
  // True when something (bytes or the end of the connection) is there to read within `timeout`.
  bool wait_readable(std::chrono::milliseconds timeout);
  // Everything until the peer closes.
  std::string read_all();

 private:
  bool fill();
  int fd_ = -1;
  std::string pending_;
};

// An HTTP/2 frame as the wire carries it.
std::string h2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const std::string& payload);

}  // namespace test
