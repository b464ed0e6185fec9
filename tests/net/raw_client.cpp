/*
 * A blocking HTTP/1.1 client for tests that sends bytes exactly as given and does little parsing
 * of what returns. Received bytes collect in `pending_`, and `read` cuts one reply off its front,
 * so several replies on one connection can be taken in turn. Bodies are measured by content-length
 * alone.
 */
#include "raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "support/process.hpp"

namespace test {

// `read` lower-cases names, so ask in lower case; the first of repeated fields wins.
std::optional<std::string> Reply::field(const std::string& name) const {
  for (auto& [n, v] : fields)
    if (n == name) return v;
  return std::nullopt;
}

std::vector<std::string> Reply::names() const {
  std::vector<std::string> out;
  for (auto& f : fields) out.push_back(f.first);
  return out;
}

RawClient::RawClient(std::uint16_t port) : fd_(connect_loopback(port, 10)) {
  if (fd_ < 0) throw std::runtime_error("connect failed");
}

RawClient::~RawClient() {
  ::close(fd_);
}

// A failed send returns silently, and the test notices when it reads. MSG_NOSIGNAL keeps a closed
// peer from killing the process with SIGPIPE.
void RawClient::send(const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void RawClient::shutdown_send() {
  ::shutdown(fd_, SHUT_WR);
}

bool RawClient::fill() {
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  pending_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<Reply> RawClient::read(bool head_only) {
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return std::nullopt;
  Reply reply;
  // Keeps the last field's own line ending, so every search for "\r\n" in the loop below succeeds
  // and `at` finishes exactly at the end.
  std::string head = pending_.substr(0, end + 2);
  pending_.erase(0, end + 4);
  std::size_t line_end = head.find("\r\n");
  reply.status_line = head.substr(0, line_end);
  for (std::size_t at = line_end + 2; at < head.size();) {
    std::size_t next = head.find("\r\n", at);
    std::string line = head.substr(at, next - at);
    std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    reply.fields.emplace_back(name, value);
    at = next + 2;
  }
  // A HEAD reply states a length but carries no body, so waiting for it would stall.
  std::size_t length = head_only ? 0 : std::stoul(reply.field("content-length").value_or("0"));
  while (pending_.size() < length)
    if (!fill()) return std::nullopt;
  reply.body = pending_.substr(0, length);
  pending_.erase(0, length);
  return reply;
}

bool RawClient::at_eof() {
  if (!pending_.empty()) return false;
  char c;
  return ::recv(fd_, &c, 1, 0) == 0;
}

bool RawClient::wait_readable(std::chrono::milliseconds timeout) {
  // Bytes already taken from the socket are invisible to `poll`.
  if (!pending_.empty()) return true;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

std::string RawClient::read_all() {
  while (fill()) {
  }
  return std::exchange(pending_, {});
}

// Lengths and stream go out high byte first: a 5-byte payload on stream 1 starts 00 00 05, then
// type, flags and 00 00 00 01.
std::string h2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                     const std::string& payload) {
  const std::size_t n = payload.size();
  std::string out{static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n),
                  static_cast<char>(type), static_cast<char>(flags)};
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(stream >> shift);
  return out + payload;
}

}  // namespace test
