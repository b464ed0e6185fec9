// Hostile and careless clients against the real binary: idle and slow connections, malformed HTTP/2.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "support/database.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

using namespace std::chrono_literals;

namespace {

const std::string k_base = "http://127.0.0.1:8000";
const std::string k_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

int connect_loopback() {
  return test::connect_loopback(8000, 10);
}

void send_all(int fd, const std::string& data) {
  for (std::size_t at = 0; at < data.size();) {
    ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// The binary over the demo content; `soft_files` lowers the open-file soft limit it starts with.
class Binary : public ::testing::Test {
 protected:
  void start(std::optional<rlim_t> soft_files = std::nullopt) {
    db_.publish();
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    if (soft_files) {
      rlimit lowered = saved;
      lowered.rlim_cur = *soft_files;
      setrlimit(RLIMIT_NOFILE, &lowered);
    }
    service_.emplace(test::Process::Options{
        .argv = {VITAE_BINARY}, .env = test::minimal_env({{"DATABASE_URL", db_.url()}}), .cwd = {}});
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(test::wait_for_port(8000, 20s)) << service_->err();
    tags_ = test::curl(k_base + "/tags").body;
  }
  void TearDown() override {
    if (!service_) return;
    EXPECT_TRUE(service_->running());
    EXPECT_EQ(service_->out(), "");
    EXPECT_EQ(service_->err(), "");
    service_.reset();
  }
  // A request over each protocol on a fresh connection, answered in full.
  void expect_served() {
    EXPECT_EQ(test::curl(k_base + "/tags", "--http1.1").body, tags_);
    EXPECT_EQ(test::curl(k_base + "/tags", "--http2-prior-knowledge").body, tags_);
  }

  test::TestDatabase db_{"db/schema.sql"};
  std::optional<test::Process> service_;
  std::string tags_;
};

using IdleClients = Binary;

TEST_F(IdleClients, ThousandIdleConnectionsAndAOneByteASecondClientDoNotStopOthers) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < 2048) GTEST_SKIP() << "open-file hard limit below 2048";
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  // Started with a soft limit that 1,000 connections would exceed: the service raises it itself.
  start(256);
  std::ifstream limits("/proc/" + std::to_string(service_->pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && !line.starts_with("Max open files")) {
  }
  std::istringstream fields(line.substr(std::strlen("Max open files")));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, hard) << line;

  // Silent, half a request head, and an HTTP/2 preface with nothing after it.
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    int fd = connect_loopback();
    ASSERT_GE(fd, 0) << i;
    if (i % 3 == 1) send_all(fd, "GET /tags HTTP/1.1\r\nhost:");
    if (i % 3 == 2) send_all(fd, k_preface);
    idle.push_back(fd);
  }
  expect_served();

  const std::string request = "GET /tags HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n";
  int slow = connect_loopback();
  ASSERT_GE(slow, 0);
  for (std::size_t i = 0; i < 5; ++i) {  // five bytes, a second apart, others served meanwhile
    send_all(slow, request.substr(i, 1));
    expect_served();
    std::this_thread::sleep_for(1s);
  }
  send_all(slow, request.substr(5));
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(slow, buffer, sizeof buffer, 0)) > 0;)
    reply.append(buffer, static_cast<std::size_t>(n));
  ::close(slow);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_TRUE(reply.ends_with(tags_));

  for (int fd : idle) ::close(fd);
  expect_served();
}

// Raw HTTP/2 frames from a peer of the test's own, one connection per case.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const std::string& payload) {
  std::string f;
  const auto n = static_cast<std::uint32_t>(payload.size());
  f += static_cast<char>(n >> 16);
  f += static_cast<char>(n >> 8);
  f += static_cast<char>(n);
  f += static_cast<char>(type);
  f += static_cast<char>(flags);
  for (int shift = 24; shift >= 0; shift -= 8) f += static_cast<char>((stream >> shift) & 0xFF);
  return f + payload;
}
std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
enum : std::uint8_t {
  DATA = 0,
  HEADERS = 1,
  PRIORITY = 2,
  RST_STREAM = 3,
  SETTINGS = 4,
  PING = 6,
  GOAWAY = 7,
  WINDOW_UPDATE = 8,
  CONTINUATION = 9
};
enum : std::uint8_t { END_STREAM = 1, ACK = 1, END_HEADERS = 4 };
// HPACK: GET, http, and a literal :path (indexed name 4, not indexed).
std::string get_block(const std::string& path) {
  return std::string("\x82\x86\x04", 3) + static_cast<char>(path.size()) + path;
}
std::string get(std::uint32_t stream, const std::string& path = "/tags") {
  return frame(HEADERS, END_HEADERS | END_STREAM, stream, get_block(path));
}

struct Outcome {
  std::optional<std::uint32_t> goaway;            // its error code
  std::map<std::uint32_t, std::uint32_t> resets;  // stream to error code
  std::map<std::uint32_t, std::size_t> data;      // body bytes per stream
  bool ping_answered = false;
};

// Sends the preface, SETTINGS and `bytes`, then a PING; reads until the PING is answered or the
// connection ends.
Outcome exchange(const std::string& bytes) {
  Outcome out;
  int fd = connect_loopback();
  if (fd < 0) return out;
  send_all(fd, k_preface + frame(SETTINGS, 0, 0, "") + bytes + frame(PING, 0, 0, "pingpong"));
  std::string in;
  char buffer[65536];
  for (;;) {
    while (in.size() >= 9) {
      const std::size_t length =
          (std::uint8_t(in[0]) << 16) | (std::uint8_t(in[1]) << 8) | std::uint8_t(in[2]);
      if (in.size() < 9 + length) break;
      const std::uint8_t type = in[3], flags = in[4];
      auto be32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(in[at])) << 24) | (std::uint8_t(in[at + 1]) << 16) |
               (std::uint8_t(in[at + 2]) << 8) | std::uint8_t(in[at + 3]);
      };
      const std::uint32_t stream = be32(5) & 0x7FFFFFFF;
      if (type == GOAWAY) out.goaway = be32(9 + 4);
      if (type == RST_STREAM) out.resets[stream] = be32(9);
      if (type == DATA) out.data[stream] += length;
      if (type == SETTINGS && !(flags & ACK)) send_all(fd, frame(SETTINGS, ACK, 0, ""));
      if (type == PING && (flags & ACK) && in.substr(9, 8) == "pingpong") out.ping_answered = true;
      in.erase(0, 9 + length);
    }
    if (out.ping_answered) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    in.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

using MalformedHttp2 = Binary;

TEST_F(MalformedHttp2, BadFramesEndTheirConnectionOrStreamAndTheServiceGoesOn) {
  start();
  // Which errors nghttp2 takes for the stream's and which for the connection's is its own choice where
  // the stream is already answered; `either` accepts both.
  enum class Expect { connection_error, stream_error, either, ignored };
  struct Case {
    const char* name;
    std::string bytes;
    Expect expect;
  };
  const std::string huge(20'000, 'x');
  const Case cases[] = {
      {"DATA on stream 0", frame(DATA, 0, 0, "abc"), Expect::connection_error},
      {"frame over the maximum size", frame(HEADERS, END_HEADERS, 1, huge), Expect::connection_error},
      {"undecodable header block", frame(HEADERS, END_HEADERS | END_STREAM, 1, "\xff\xff\xff\xff\xff\xff"),
       Expect::connection_error},
      {"SETTINGS of a bad length", frame(SETTINGS, 0, 0, "12345"), Expect::connection_error},
      {"initial window past 2^31-1", frame(SETTINGS, 0, 0, std::string("\x00\x04", 2) + u32(0x80000000)),
       Expect::connection_error},
      {"CONTINUATION without HEADERS", frame(CONTINUATION, END_HEADERS, 1, get_block("/tags")),
       Expect::connection_error},
      {"even stream from the client", get(2), Expect::connection_error},
      {"request without :path", frame(HEADERS, END_HEADERS | END_STREAM, 1, "\x82\x86"),
       Expect::stream_error},
      {"upper-case field name",
       frame(HEADERS, END_HEADERS | END_STREAM, 1, get_block("/tags") + std::string("\x00\x01X\x01y", 5)),
       Expect::stream_error},
      {"stream depending on itself", get(1) + frame(PRIORITY, 0, 3, u32(3) + "\x10"), Expect::either},
      {"zero window increment on a stream",
       frame(HEADERS, END_HEADERS, 1, get_block("/tags")) + frame(WINDOW_UPDATE, 0, 1, u32(0)),
       Expect::either},
      {"unknown frame type", frame(0xEE, 0, 0, "whatever") + frame(0xEE, 0xFF, 7, ""), Expect::ignored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = exchange(c.bytes);
    switch (c.expect) {
      case Expect::connection_error:
        ASSERT_TRUE(out.goaway);
        EXPECT_NE(*out.goaway, 0u);
        EXPECT_FALSE(out.ping_answered);
        break;
      case Expect::stream_error: {
        EXPECT_FALSE(out.goaway);
        EXPECT_TRUE(out.ping_answered);
        bool reset = false;
        for (auto [stream, code] : out.resets) reset = reset || code != 0;
        EXPECT_TRUE(reset);
        break;
      }
      case Expect::either: {
        bool reset = false;
        for (auto [stream, code] : out.resets) reset = reset || code != 0;
        EXPECT_TRUE(reset || (out.goaway && *out.goaway != 0));
        break;
      }
      case Expect::ignored:
        EXPECT_FALSE(out.goaway);
        EXPECT_TRUE(out.ping_answered);
        EXPECT_TRUE(out.resets.empty());
        break;
    }
    expect_served();
  }
}

TEST_F(MalformedHttp2, OversizedHeadersAreRefusedWithoutAnAnswerBody) {
  start();
  // One literal field of 17 MiB, past the announced header list size, over many CONTINUATION frames.
  const std::size_t size = 17 << 20;
  std::string block = get_block("/tags") + std::string("\x00\x01x", 3);
  block += '\x7f';  // value length: 127, then the rest 7 bits at a time, low bits first
  std::size_t rest = size - 127;
  for (; rest >= 128; rest >>= 7) block += static_cast<char>(0x80 | (rest & 0x7F));
  block += static_cast<char>(rest);
  block += std::string(size, 'v');
  std::string bytes;
  constexpr std::size_t k_chunk = 16'384;
  for (std::size_t at = 0; at < block.size(); at += k_chunk) {
    const bool first = at == 0, last = at + k_chunk >= block.size();
    bytes += frame(first ? HEADERS : CONTINUATION, (last ? END_HEADERS : 0) | (first ? END_STREAM : 0), 1,
                   block.substr(at, k_chunk));
  }
  const Outcome out = exchange(bytes);
  EXPECT_EQ(out.data.count(1), 0u);  // never the document
  EXPECT_TRUE(out.goaway || out.resets.count(1) || out.ping_answered);
  expect_served();
}

TEST_F(MalformedHttp2, AFloodOfResetsLeavesTheServiceServing) {
  start();
  std::string bytes;
  constexpr std::uint32_t k_streams = 20'000;
  for (std::uint32_t id = 1; id < 2 * k_streams; id += 2) bytes += get(id) + frame(RST_STREAM, 0, id, u32(8));
  const Outcome out = exchange(bytes);
  // Cut off as abuse or served to the end: either way no connection but this one is touched.
  if (out.goaway) {
    EXPECT_NE(*out.goaway, 0u);
  }
  std::printf("reset flood: %u streams opened and reset; GOAWAY %s; %zu answers began\n", k_streams,
              out.goaway ? std::to_string(*out.goaway).c_str() : "none", out.data.size());
  expect_served();
  // The answers that were still being made went nowhere and nothing was reported.
  EXPECT_EQ(test::curl(k_base + "/hard_skills", "--http2-prior-knowledge").status, 200);
}

}  // namespace
