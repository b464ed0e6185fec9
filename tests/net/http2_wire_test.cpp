#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "h2_client.hpp"
#include "raw_client.hpp"
#include "support/process.hpp"
#include "wire_server.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class Http2Wire : public ::testing::Test {
 protected:
  std::string run(const std::string& command) {
    int status = -1;
    std::string out = test::shell("timeout 60 " + command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
  }
  test::WireServer server{test::stub_service()};
};

TEST_F(Http2Wire, CurlGetAndHead) {
  std::string get =
      run("curl -sS -i --http2-prior-knowledge -H 'Origin: https://a.example' '" + server.url("/cors") + "'");
  EXPECT_THAT(get, HasSubstr("HTTP/2 405"));
  // Three separate vary fields, in order, and nothing beyond the closed set.
  EXPECT_THAT(get,
              HasSubstr("access-control-allow-credentials: true\r\nvary: origin\r\n"
                        "vary: access-control-request-method\r\nvary: access-control-request-headers\r\n"
                        "access-control-allow-methods: GET\r\naccess-control-allow-headers: content-type\r\n"
                        "date: "));
  EXPECT_THAT(get, HasSubstr("access-control-allow-origin: https://a.example\r\n"));
  EXPECT_THAT(get, HasSubstr("allow: GET,HEAD\r\n"));

  std::string echo = run("curl -sS --http2-prior-knowledge '" + server.url("/p?q=1") + "'");
  EXPECT_EQ(echo, "GET /p?q=1 -");

  std::string head = run("curl -sS -I -w 'downloaded=%{size_download}' --http2-prior-knowledge '" +
                         server.url("/big") + "'");
  EXPECT_THAT(head, HasSubstr("HTTP/2 200"));
  EXPECT_THAT(head, HasSubstr("content-length: 1048576\r\n"));
  EXPECT_THAT(head, HasSubstr("downloaded=0"));
}

// A 503 tells the client when to ask again, in both protocols; no other answer carries it.
TEST_F(Http2Wire, UnavailableAnswersCarryRetryAfter) {
  for (const std::string& protocol : {std::string("--http1.1"), std::string("--http2-prior-knowledge")}) {
    SCOPED_TRACE(protocol);
    const std::string unavailable = run("curl -sS -i " + protocol + " '" + server.url("/unavailable") + "'");
    EXPECT_THAT(unavailable, HasSubstr(" 503"));
    EXPECT_THAT(unavailable, HasSubstr("retry-after: 5\r\n"));
    EXPECT_THAT(run("curl -sS -i " + protocol + " '" + server.url("/ok") + "'"),
                Not(HasSubstr("retry-after")));
  }
}

TEST_F(Http2Wire, AnnouncesItsSettingsAndConnectionWindow) {
  std::string out = run("nghttp -nv '" + server.url("/") + "'");
  for (const char* setting :
       {"[SETTINGS_MAX_CONCURRENT_STREAMS(0x03):200]", "[SETTINGS_INITIAL_WINDOW_SIZE(0x04):1048576]",
        "[SETTINGS_MAX_FRAME_SIZE(0x05):16384]", "[SETTINGS_MAX_HEADER_LIST_SIZE(0x06):16777216]"}) {
    EXPECT_THAT(out, HasSubstr(setting));
  }
  // The connection window raised from the default 65,535 to 1,048,576.
  EXPECT_THAT(out, HasSubstr("recv WINDOW_UPDATE frame <length=4, flags=0x00, stream_id=0>\n"
                             "          (window_size_increment=983041)"));
  EXPECT_THAT(out, Not(HasSubstr("recv PING")));
}

TEST_F(Http2Wire, ManyMultiplexedStreams) {
  std::string small = run("h2load -n 3000 -c 3 -m 50 '" + server.url("/x") + "'");
  EXPECT_THAT(small, HasSubstr("status codes: 3000 2xx, 0 3xx, 0 4xx, 0 5xx"));
  // Bodies beyond every flow-control window, interleaved on one connection.
  std::string big = run("h2load -n 24 -c 1 -m 8 '" + server.url("/big") + "'");
  EXPECT_THAT(big, HasSubstr("status codes: 24 2xx, 0 3xx, 0 4xx, 0 5xx"));
}

TEST_F(Http2Wire, StreamResetWhileItsAnswerIsPending) {
  test::H2Client client(server.port());
  std::int32_t reset = client.get("/delay");
  ASSERT_TRUE(client.ping());  // the server has started the stream's task
  client.reset(reset);
  std::int32_t later = client.get("/delay");  // finishes after the reset stream's task does
  std::int32_t other = client.get("/now");
  ASSERT_TRUE(client.wait_closed(later));
  ASSERT_TRUE(client.wait_closed(other));
  EXPECT_FALSE(client.result(reset).status);
  EXPECT_EQ(client.result(later).body, "late");
  EXPECT_EQ(client.result(other).body, "GET /now -");
  std::int32_t after = client.get("/after");
  ASSERT_TRUE(client.wait_closed(after));
  EXPECT_EQ(client.result(after).status, "200");
  EXPECT_TRUE(client.connection_alive());
}

TEST_F(Http2Wire, FailedServiceResetsOnlyItsStream) {
  test::H2Client client(server.port());
  std::int32_t failed = client.get("/throw");
  std::int32_t fine = client.get("/fine");
  ASSERT_TRUE(client.wait_closed(failed));
  ASSERT_TRUE(client.wait_closed(fine));
  EXPECT_FALSE(client.result(failed).status);
  EXPECT_EQ(client.result(failed).error_code, static_cast<std::uint32_t>(NGHTTP2_CANCEL));
  EXPECT_EQ(client.result(fine).body, "GET /fine -");
}

struct HeaderListCase {
  const char* name;
  std::size_t fields;
  std::size_t value_size;
  int blocks;  // requests with this header list, one after another
  bool answered;
};

// Up to the announced list size a request is served; past it, or past what the connection may make the
// server decode for its bytes, the block is not decoded further and the connection ends.
TEST_F(Http2Wire, HeaderListsUpToTheAnnouncedSize) {
  const HeaderListCase cases[] = {
      // About 1 MiB of distinct fields: some 64 CONTINUATION frames, far beyond nghttp2's default of 8.
      {"1 MiB in 20 large fields", 20, 50'000, 2, true},
      // Each repeat costs one byte on the wire but 34 octets of list: over 16 MiB in under 1 MiB sent.
      {"over 16 MiB of repeated fields", 600'000, 1, 1, false},
      // Under the list size, but a few kilobytes on the wire: references to a 3,000-byte field in the
      // dynamic table.
      {"a 15 MB block of one indexed field", 5'000, 3'000, 1, false},
      // Each block small, and many: what the connection has sent is what it may cost.
      {"1.5 MB blocks of one indexed field, one after another", 500, 3'000, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::H2Client client(server.port(), 32 << 20);
    std::vector<std::pair<std::string, std::string>> extra;
    for (std::size_t i = 0; i < c.fields; ++i)
      extra.emplace_back(c.fields <= 20 ? "x-f" + std::to_string(i) : "x-r", std::string(c.value_size, 'v'));
    std::vector<std::int32_t> ids;
    for (int i = 0; i < c.blocks; ++i) ids.push_back(client.get("/", extra));
    if (!c.answered) {
      ASSERT_TRUE(client.wait_ended());
      EXPECT_EQ(client.goaway_error(), static_cast<std::uint32_t>(NGHTTP2_ENHANCE_YOUR_CALM));
      EXPECT_FALSE(client.result(ids.back()).status);
      continue;
    }
    for (auto id : ids) {
      ASSERT_TRUE(client.wait_closed(id));
      EXPECT_EQ(client.result(id).status, "200");
    }
    std::int32_t next = client.get("/next");
    ASSERT_TRUE(client.wait_closed(next));
    EXPECT_EQ(client.result(next).status, "200");
  }
}

using test::h2_frame;

// The error code of the first GOAWAY in what the server sent, if any.
std::optional<std::uint32_t> goaway_in(const std::string& bytes) {
  for (std::size_t at = 0; at + 9 <= bytes.size();) {
    const auto byte = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    const std::size_t length = byte(at) << 16 | byte(at + 1) << 8 | byte(at + 2);
    if (byte(at + 3) == NGHTTP2_GOAWAY && at + 9 + 8 <= bytes.size())
      return byte(at + 13) << 24 | byte(at + 14) << 16 | byte(at + 15) << 8 | byte(at + 16);
    at += 9 + length;
  }
  return std::nullopt;
}

// The client may send as much as it was granted, and no more: DATA past the window is a connection
// error (RFC 9113, section 6.9), however quickly it comes. Bodies are dropped, their window given back.
TEST_F(Http2Wire, FlowControlOfRequestBodies) {
  // POST / over http, :authority x; the stream stays open for its body.
  const std::string post = h2_frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, 1, "\x83\x86\x84\x41\x01x");
  const std::string data_frame = h2_frame(NGHTTP2_DATA, 0, 1, std::string(16'384, 'b'));
  test::RawClient client(server.port());
  client.send(std::string(NGHTTP2_CLIENT_MAGIC, NGHTTP2_CLIENT_MAGIC_LEN) +
              h2_frame(NGHTTP2_SETTINGS, 0, 0, ""));
  // The stream window is the announced one once the server's SETTINGS is acknowledged.
  ASSERT_TRUE(client.wait_readable(std::chrono::seconds(5)));
  std::string past_window = h2_frame(NGHTTP2_SETTINGS, NGHTTP2_FLAG_ACK, 0, "") + post;
  for (int i = 0; i < 65; ++i) past_window += data_frame;  // 16 KiB past the 1 MiB windows
  client.send(past_window);
  EXPECT_EQ(goaway_in(client.read_all()), static_cast<std::uint32_t>(NGHTTP2_FLOW_CONTROL_ERROR));

  // Three windows' worth, sent as each is given back.
  const std::string file = testing::TempDir() + "/h2-body";
  run("head -c 3145728 /dev/zero > " + file);
  EXPECT_EQ(run("nghttp -d " + file + " '" + server.url("/up") + "'"), "OTHER /up -");
}

// Stream ids only go up (RFC 9113, 5.1.1): HEADERS on one the client has gone past is a connection error.
TEST_F(Http2Wire, AStreamIdGoingBackIsAConnectionError) {
  const std::string get = "\x82\x86\x84\x41\x01x";
  const auto headers = [&](std::uint32_t id) {
    return h2_frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS | NGHTTP2_FLAG_END_STREAM, id, get);
  };
  const std::string start = std::string(NGHTTP2_CLIENT_MAGIC, NGHTTP2_CLIENT_MAGIC_LEN) +
                            h2_frame(NGHTTP2_SETTINGS, 0, 0, "") +
                            h2_frame(NGHTTP2_SETTINGS, NGHTTP2_FLAG_ACK, 0, "");
  struct Case {
    const char* name;
    std::string frames;
    std::optional<std::uint32_t> goaway;
  };
  const Case cases[] = {
      {"a skipped id, used after a higher one", headers(5) + headers(3), NGHTTP2_PROTOCOL_ERROR},
      // (STREAM_CLOSED while its answer is still due, PROTOCOL_ERROR once it has gone.)
      {"a closed stream's id again", headers(1) + headers(3) + headers(1), NGHTTP2_STREAM_CLOSED},
      {"ids that go up, with gaps", headers(1) + headers(7) + headers(9), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RawClient client(server.port());
    client.send(start + c.frames);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.shutdown_send();
    const auto goaway = goaway_in(client.read_all());
    if (c.goaway == NGHTTP2_STREAM_CLOSED)
      EXPECT_TRUE(goaway == NGHTTP2_STREAM_CLOSED || goaway == NGHTTP2_PROTOCOL_ERROR) << goaway.value_or(0);
    else
      EXPECT_EQ(goaway, c.goaway);
  }
}

// Past the 200 streams it announces, a stream is refused (REFUSED_STREAM), not the connection: the first
// 200 are answered (RFC 9113, 5.1.2).
TEST_F(Http2Wire, StreamsPastTheAnnouncedLimitAreRefusedAlone) {
  test::RawClient client(server.port());
  client.send(std::string(NGHTTP2_CLIENT_MAGIC, NGHTTP2_CLIENT_MAGIC_LEN) +
              h2_frame(NGHTTP2_SETTINGS, 0, 0, ""));
  ASSERT_TRUE(client.wait_readable(std::chrono::seconds(5)));
  std::string all = h2_frame(NGHTTP2_SETTINGS, NGHTTP2_FLAG_ACK, 0, "");
  for (std::uint32_t i = 0; i < 301; ++i)
    all += h2_frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS | NGHTTP2_FLAG_END_STREAM, 1 + 2 * i,
                    "\x82\x86\x84\x41\x01x");
  client.send(all);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  client.shutdown_send();
  const std::string got = client.read_all();
  int answered = 0, refused = 0;
  for (std::size_t at = 0; at + 9 <= got.size();) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(got[at + i]); };
    const std::size_t length = byte(0) << 16 | byte(1) << 8 | byte(2);
    if (byte(3) == NGHTTP2_HEADERS) ++answered;
    if (byte(3) == NGHTTP2_RST_STREAM && byte(12) == NGHTTP2_REFUSED_STREAM) ++refused;
    at += 9 + length;
  }
  EXPECT_EQ(goaway_in(got), std::nullopt);
  EXPECT_EQ(answered + refused, 301);
  EXPECT_GE(answered, 200);
}

// What waiting streams keep of their requests is bounded per connection: past it a stream is refused,
// unprocessed, and the connection goes on.
TEST_F(Http2Wire, RequestFieldsHeldByAConnectionAreBounded) {
  test::H2Client client(server.port(), 1 << 20);
  // Some 180 kB kept of each (a field may be at most 64 kB here).
  const std::string value(60'000, 'v');
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"origin", value}, {"access-control-request-method", value}, {"access-control-request-headers", value}};
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 30; ++i) ids.push_back(client.get("/delay", fields));
  int answered = 0, refused = 0;
  for (auto id : ids) {
    ASSERT_TRUE(client.wait_closed(id));
    if (client.result(id).status == "200") ++answered;
    if (client.result(id).error_code == NGHTTP2_REFUSED_STREAM) ++refused;
  }
  EXPECT_EQ(answered + refused, 30);
  EXPECT_GE(answered, 8);  // 2 MiB of them at once
  EXPECT_GE(refused, 10);
  const auto later = client.get("/next");
  ASSERT_TRUE(client.wait_closed(later));
  EXPECT_EQ(client.result(later).status, "200");
}

}  // namespace

namespace {

// A service whose every request waits 300 ms, counting how many are at work at once and how many got
// past their wait.
struct SlowCounts {
  std::atomic<int> running{0}, most{0}, finished{0};
};

http::Service slow_service(SlowCounts& counts) {
  return [&counts](const http::Request&) -> boost::asio::awaitable<http::Response> {
    const int now = ++counts.running;
    for (int most = counts.most; now > most && !counts.most.compare_exchange_weak(most, now);) {
    }
    struct Leave {
      std::atomic<int>& running;
      ~Leave() { --running; }
    } leave{counts.running};
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                    std::chrono::milliseconds(300));
    co_await timer.async_wait(boost::asio::use_awaitable);
    ++counts.finished;
    http::Response response;
    response.body = "done";
    co_return response;
  };
}

}  // namespace

// Streams beyond the connection's share of running handlers wait their turn and are all answered; reset
// ones stop their handlers and cost nothing more.
TEST(Http2Streams, HandlersRunAFewAtATimeAndResetOnesStop) {
  SlowCounts counts;
  test::WireServer server{slow_service(counts)};
  {
    test::H2Client client(server.port());
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 20; ++i) ids.push_back(client.get("/slow"));
    for (auto id : ids) {
      ASSERT_TRUE(client.wait_closed(id));
      EXPECT_EQ(client.result(id).body, "done");
    }
    EXPECT_EQ(counts.finished, 20);
    EXPECT_GT(counts.most, 1);
    EXPECT_LE(counts.most, 8);
  }
  counts.finished = 0;
  test::H2Client client(server.port());
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(client.get("/slow"));
  ASSERT_TRUE(client.ping());  // every request read, a few handlers at work
  for (auto id : ids) client.reset(id);
  ASSERT_TRUE(client.ping());
  // Past the time every handler would have taken, none has got past its wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(counts.finished, 0);
  EXPECT_EQ(counts.running, 0);
  // The connection goes on.
  const auto after = client.get("/slow");
  ASSERT_TRUE(client.wait_closed(after));
  EXPECT_EQ(client.result(after).body, "done");
}

namespace {

std::size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

// The stub service, but /hold is answered only once `open` is set: until then its connection is not at
// rest, however long the test takes.
http::Service held_service(std::atomic<bool>& open) {
  return [&open, stub = test::stub_service()](
             const http::Request& request) -> boost::asio::awaitable<http::Response> {
    if (request.target != "/hold") co_return co_await stub(request);
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (!open) {
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    http::Response response;
    response.body = "held";
    co_return response;
  };
}

}  // namespace

// A connection that has come to rest gives back the pages its answers' frames filled, soon if not at
// once, and answers as before afterwards.
TEST(Http2Rest, IdleConnectionsGiveTheirFramePagesBack) {
  std::atomic<bool> open{false};
  test::WireServer server{held_service(open)};
  // An answer of one nearly full DATA frame: every page of the connection's frame buffer is touched.
  const std::string path = "/p?q=" + std::string(15000, 'x');
  const std::string body = "GET " + path + " -";
  constexpr int k_connections = 200;
  std::vector<std::unique_ptr<test::H2Client>> clients;
  std::vector<std::int32_t> held;
  for (int i = 0; i < k_connections; ++i) {
    auto& client = *clients.emplace_back(std::make_unique<test::H2Client>(server.port()));
    held.push_back(client.get("/hold"));
    const auto id = client.get(path);
    ASSERT_TRUE(client.wait_closed(id));
    ASSERT_EQ(client.result(id).body, body);
  }
  const std::size_t busy = resident_kib();
  open = true;
  for (int i = 0; i < k_connections; ++i) {
    ASSERT_TRUE(clients[i]->wait_closed(held[i]));
    ASSERT_EQ(clients[i]->result(held[i]).body, "held");
  }
  // At least two of the four pages each connection's frame buffer had filled (the rest of what the
  // process frees need not go back to the system).
  const std::size_t expected_drop = k_connections * 8;
  std::size_t now = resident_kib();
  for (int i = 0; i < 100 && busy - std::min(busy, now) < expected_drop; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = resident_kib();
  }
  EXPECT_GE(busy - std::min(busy, now), expected_drop) << "resident " << busy << " KiB, then " << now;
  for (auto& client : clients) {
    const auto id = client->get(path);
    ASSERT_TRUE(client->wait_closed(id));
    EXPECT_EQ(client->result(id).body, body);
  }
}
