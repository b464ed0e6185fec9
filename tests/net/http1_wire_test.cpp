#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <regex>
#include <thread>

#include "h2_client.hpp"
#include "http/sniff.hpp"
#include "raw_client.hpp"
#include "wire_server.hpp"

namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using test::RawClient;
using ::testing::ElementsAre;

// GoogleTest builds a new fixture object for each test, so each one gets its own server and no
// connection or state carries over.
class Http1Wire : public ::testing::Test {
 protected:
  test::WireServer server{test::stub_service()};
};

// The host line counts as the first field, so the loop starts at 1: a count of 100 gives host plus
// x-f1 to x-f99, and a count of 1 gives host alone. The limit cases rely on this exact total.
std::string with_fields(std::size_t count, const std::string& target = "/") {
  std::string request = "GET " + target + " HTTP/1.1\r\nhost: x\r\n";
  for (std::size_t i = 1; i < count; ++i) request += "x-f" + std::to_string(i) + ": v\r\n";
  return request + "\r\n";
}

TEST_F(Http1Wire, Http10ClosesByDefaultAndKeepsAliveWhenAsked) {
  {
    RawClient c(server.port());
    c.send("GET /a HTTP/1.0\r\n\r\n");
    auto reply = c.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status_line, "HTTP/1.0 200 OK");
    EXPECT_EQ(reply->body, "GET /a -");
    EXPECT_FALSE(reply->field("connection"));
    EXPECT_TRUE(c.at_eof());
  }
  RawClient c(server.port());
  for (const char* target : {"/one", "/two"}) {
    SCOPED_TRACE(target);
    // Both requests go over one socket, so the reply to /two is what proves that the first answer
    // left the connection open. HTTP/1.0 closes by default, which is why the server has to confirm
    // keep-alive in its reply.
    c.send(std::string("GET ") + target + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto reply = c.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->field("connection"), "keep-alive");
    EXPECT_EQ(reply->body, std::string("GET ") + target + " -");
  }
}

TEST_F(Http1Wire, Http11KeepsAliveUntilAskedToClose) {
  RawClient c(server.port());
  for (int i = 0; i < 3; ++i) {
    c.send("GET /k HTTP/1.1\r\nHost: x\r\n\r\n");
    auto reply = c.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status_line, "HTTP/1.1 200 OK");
    // Persistence is the HTTP/1.1 default, so the server says nothing about it; a connection field
    // appears only when the exchange below ends the connection.
    EXPECT_FALSE(reply->field("connection"));
  }
  c.send("GET /last HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto reply = c.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->field("connection"), "close");
  EXPECT_TRUE(c.at_eof());
}

// The slow first request must not let the later ones overtake it; bodies are read and dropped.
TEST_F(Http1Wire, PipelinedRequestsAreAnsweredInOrder) {
  RawClient c(server.port());
  // One send puts all four requests in the server's hands at once. If the five bytes of hello or
  // the chunked abc were not consumed exactly, the next request line would be parsed from the
  // wrong place.
  c.send(
      "GET /delay HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /posted HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
      "PUT /chunked HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
      "GET /third HTTP/1.1\r\nHost: x\r\n\r\n");
  // Replies carry no identifier on the wire, so order is checked through the bodies: the delayed
  // answer has to come first although the other three could be ready before it. The stub reports
  // both POST and PUT as OTHER.
  for (const char* body : {"late", "OTHER /posted -", "OTHER /chunked -", "GET /third -"}) {
    auto reply = c.read();
    ASSERT_TRUE(reply) << body;
    EXPECT_EQ(reply->body, body);
  }
}

// A HEAD answer that carried a body would garble the answer pipelined behind it.
TEST_F(Http1Wire, HeadHasGetsContentLengthAndNoBody) {
  RawClient c(server.port());
  c.send("HEAD /big HTTP/1.1\r\nHost: x\r\n\r\nGET /after HTTP/1.1\r\nHost: x\r\n\r\n");
  // The flag marks this as the answer to a HEAD: its content-length announces 1,048,576 bytes that
  // do not follow, and a reader that waited for them would swallow the next reply.
  auto head = c.read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->field("content-length"), std::to_string(1 << 20));
  auto next = c.read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(next->body, "GET /after -");
}

TEST_F(Http1Wire, FieldsAreRenderedInTheirFixedOrder) {
  RawClient c(server.port());
  c.send("GET /cors HTTP/1.1\r\nHost: x\r\nOrigin: https://a.example\r\n\r\n");
  auto reply = c.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status_line, "HTTP/1.1 405 Method Not Allowed");
  // ElementsAre demands the exact sequence, so an added, missing or moved field fails here. The
  // three vary lines must stay separate rather than be joined into one value.
  EXPECT_THAT(reply->names(),
              ElementsAre("content-type", "content-length", "allow", "access-control-allow-origin",
                          "access-control-allow-credentials", "vary", "vary", "vary",
                          "access-control-allow-methods", "access-control-allow-headers", "date"));
  std::vector<std::string> vary;
  // A lookup by name gives one value, so the repeated vary lines are gathered by hand, in the
  // order they arrived.
  for (auto& [n, v] : reply->fields)
    if (n == "vary") vary.push_back(v);
  EXPECT_THAT(vary, ElementsAre("origin", "access-control-request-method", "access-control-request-headers"));
  EXPECT_EQ(reply->field("allow"), "GET,HEAD");
  EXPECT_EQ(reply->field("access-control-allow-origin"), "https://a.example");
  // regex_match must cover the whole value, so trailing text fails too. Only the shape of the date
  // is checked, not that it is the current time.
  EXPECT_TRUE(std::regex_match(
      *reply->field("date"),
      std::regex(
          R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)")));
}

// Not the 24 bytes of the HTTP/2 preface: the first differing byte decides, so this must be answered
// while the client is still waiting with its connection open.
TEST_F(Http1Wire, ShortHttp10RequestIsAnsweredWithoutMoreBytes) {
  RawClient c(server.port());
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  // Pins the premise: 18 bytes is less than the 24 of the preface, so a server that waited for 24
  // before choosing a protocol would hang here. A longer request would no longer test that.
  ASSERT_EQ(request.size(), 18u);
  c.send(request);
  auto reply = c.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "GET / -");
}

TEST_F(Http1Wire, UpgradeToH2cIsAnsweredOverHttp11) {
  RawClient c(server.port());
  // The offer to switch is ignored rather than refused: the reply is a plain 200, not 101, and the
  // second request shows that the connection goes on speaking HTTP/1.1.
  c.send(
      "GET /up HTTP/1.1\r\nHost: x\r\nConnection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\n"
      "HTTP2-Settings: AAMAAABkAARAAAAAAAIAAAAA\r\n\r\n");
  auto reply = c.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply->body, "GET /up -");
  c.send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
  reply = c.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "GET /again -");
}

TEST_F(Http1Wire, FailedServiceClosesWithoutAnswer) {
  RawClient c(server.port());
  c.send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\nGET /lost HTTP/1.1\r\nHost: x\r\n\r\n");
  // Empty output covers both requests: the failed one gets no error reply, and the one pipelined
  // behind it is dropped with the connection.
  EXPECT_EQ(c.read_all(), "");
}

// The engine's own answer: nothing from the service, and the connection ends.
void expect_rejection(RawClient& client, const test::Reply& reply) {
  // The exact list is what tells the engine's answer from the service's, which would bring a
  // content-type or other fields. The reply must already have been read from this client, or the
  // end-of-stream check would meet its bytes.
  EXPECT_THAT(reply.names(), ElementsAre("content-length", "connection", "date"));
  EXPECT_EQ(reply.field("content-length"), "0");
  EXPECT_EQ(reply.field("connection"), "close");
  EXPECT_TRUE(client.at_eof());
}

// The engine's limits and its own rejections; framing a proxy in front could read differently is refused;
// what is only unusual is served.
TEST_F(Http1Wire, LimitsFramingAndHostRules) {
  enum class After { rejected, closes, stays_open };
  struct Case {
    const char* name;
    std::string request;
    unsigned status;
    const char* body;  // for an answer from the service, when it is checked
    After after;
  };
  const std::string big_field = "x-big: " + std::string(70'000, 'v') + "\r\n";
  std::string oversized_head = "GET / HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 6; ++i)
    oversized_head += "x-big" + std::to_string(i) + ": " + std::string(70'000, 'v') + "\r\n";
  oversized_head += "\r\n";
  const std::string chunked_body = "3\r\nabc\r\n0\r\n\r\n";
  std::string crlfs;
  for (int i = 0; i < 110'000; ++i) crlfs += "\r\n";
  const std::string post = "POST / HTTP/1.1\r\nHost: x\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string chunk_of_600000 = "927c0\r\n" + std::string(600'000, 'b') + "\r\n";
  const Case cases[] = {
      {"100 fields", with_fields(100), 200, nullptr, After::stays_open},
      {"101 fields", with_fields(101), 431, nullptr, After::rejected},
      {"target of 65,534 bytes", with_fields(1, "/" + std::string(65'533, 't')), 200, nullptr,
       After::stays_open},
      {"target of 65,535 bytes", with_fields(1, "/" + std::string(65'534, 't')), 414, nullptr,
       After::rejected},
      {"one 70 kB field", "GET / HTTP/1.1\r\nHost: x\r\n" + big_field + "\r\n", 200, nullptr,
       After::stays_open},
      {"head over 417,792 bytes", oversized_head, 431, nullptr, After::rejected},
      {"malformed request line", "GET/HTTP/1.1\r\nHost: x\r\n\r\n", 400, nullptr, After::rejected},
      {"bad method", "G(T / HTTP/1.1\r\nHost: x\r\n\r\n", 400, nullptr, After::rejected},
      {"unserved version", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 400, nullptr, After::rejected},
      {"malformed field", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400, nullptr, After::rejected},
      {"space in field name", "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", 400, nullptr, After::rejected},
      {"final coding not chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n", 400,
       nullptr, After::rejected},
      {"gzip alone", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400, nullptr,
       After::rejected},
      {"chunked before gzip", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 400,
       nullptr, After::rejected},
      {"chunked, then gzip on a second line",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n" +
           chunked_body,
       400, nullptr, After::rejected},
      {"gzip beside a length",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc", 400, nullptr,
       After::rejected},
      {"chunked last",
       "POST /te HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + chunked_body, 200,
       "OTHER /te -", After::stays_open},
      {"HTTP/1.0 with chunked",
       "POST /ten HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_body,
       200, "OTHER /ten -", After::closes},
      {"HTTP/1.0 with gzip", "POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n", 400, nullptr,
       After::rejected},
      {"HTTP/1.1 without host", "GET / HTTP/1.1\r\n\r\n", 400, nullptr, After::rejected},
      {"two host lines", "GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400, nullptr, After::rejected},
      {"two host lines in HTTP/1.0", "GET / HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n", 400, nullptr,
       After::rejected},
      {"HTTP/1.0 without host", "GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, "GET /old -",
       After::stays_open},
      {"a host that is no host", "GET / HTTP/1.1\r\nHost: a b/c@d\xff\r\n\r\n", 400, nullptr,
       After::rejected},
      {"two hosts in one field", "GET / HTTP/1.1\r\nHost: a, b\r\n\r\n", 400, nullptr, After::rejected},
      {"a port that is no number", "GET / HTTP/1.1\r\nHost: a:b\r\n\r\n", 400, nullptr, After::rejected},
      {"a host in brackets", "GET /h HTTP/1.1\r\nHost: [::1]:8000\r\n\r\n", 200, "GET /h -",
       After::stays_open},
      {"a name and an empty port", "GET /i HTTP/1.1\r\nHost: a-b.example:\r\n\r\n", 200, "GET /i -",
       After::stays_open},
      {"an empty host", "GET /e HTTP/1.1\r\nHost:\r\n\r\n", 200, "GET /e -", After::stays_open},
      {"an empty line first", "\r\nGET /a HTTP/1.1\r\nHost: x\r\n\r\n", 200, "GET /a -", After::stays_open},
      {"bare LFs and a CRLF first", "\n\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n", 200, "GET /b -",
       After::stays_open},
      {"a CR without LF first", "\rGET / HTTP/1.1\r\nHost: x\r\n\r\n", 400, nullptr, After::rejected},
      {"empty lines past the head limit", crlfs + std::string(200'000, '\n'), 431, nullptr, After::rejected},
      {"a body of 1 MiB", post + "Content-Length: 1048576\r\n\r\n" + std::string(1 << 20, 'b'), 200,
       "OTHER / -", After::stays_open},
      {"a GET with a body", "GET /g HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody", 200, "GET /g -",
       After::stays_open},
      {"a declared body past 1 MiB", post + "Content-Length: 1048577\r\n\r\n", 413, nullptr, After::rejected},
      {"chunks past 1 MiB in all", chunked + chunk_of_600000 + chunk_of_600000, 413, nullptr,
       After::rejected},
      {"a chunk line that does not end", chunked + "1;" + std::string(70'000, 'e'), 400, nullptr,
       After::rejected},
      {"a trailer that does not end", chunked + "0\r\nx-t: " + std::string(70'000, 'v'), 400, nullptr,
       After::rejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port());
    client.send(c.request);
    auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status_line.substr(9, 3), std::to_string(c.status));
    switch (c.after) {
      case After::rejected:
        expect_rejection(client, *reply);
        break;
      case After::closes:
        EXPECT_EQ(reply->body, c.body);
        EXPECT_FALSE(reply->field("connection"));
        EXPECT_TRUE(client.at_eof());
        break;
      case After::stays_open: {
        if (c.body) {
          EXPECT_EQ(reply->body, c.body);
        }
        // An empty line between requests is ignored as well.
        client.send("\r\nGET /next HTTP/1.1\r\nHost: x\r\n\r\n");
        auto next = client.read();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->body, "GET /next -");
        break;
      }
    }
  }
}

// A client that asks to be told before it sends its body is told at once, unless the answer is known
// without the body or the client is HTTP/1.0.
TEST_F(Http1Wire, ExpectContinue) {
  struct Case {
    const char* name;
    std::string head;
    const char* first;  // the status line that comes before the body is sent; null: none
    bool answered;      // the first line is the final answer: nothing more is sent
  };
  // The chunked case spells the expectation 100-Continue, so the match must ignore case. A
  // declared 2,000,000 bytes is over the 1,048,576 limit, so the refusal comes in place of the
  // invitation to send.
  const Case cases[] = {
      {"HTTP/1.1", "POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n",
       "HTTP/1.1 100 Continue", false},
      {"chunked", "POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 100 Continue", false},
      {"HTTP/1.0", "POST /e HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", nullptr, false},
      {"a body too large",
       "POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2000000\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port());
    client.send(c.head);
    if (!c.first) {
      // The HTTP/1.0 client must see silence here: an interim 100 would be taken for the final
      // answer. The body is sent afterwards, and the request then completes normally.
      EXPECT_FALSE(client.wait_readable(milliseconds(300)));
    } else {
      auto first = client.read();
      ASSERT_TRUE(first);
      EXPECT_EQ(first->status_line, c.first);
      if (c.answered) continue;
    }
    // The body's framing follows the head, found by the lowercase word chunked; both forms carry
    // the same three bytes.
    client.send(c.head.find("chunked") != std::string::npos ? "3\r\nabc\r\n0\r\n\r\n" : "abc");
    auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "OTHER /e -");
  }
}

// The real connection code on a loopback port with a short head time limit, so that tests need not wait
// for the service's.
class HeadTimeLimit : public ::testing::Test {
 protected:
  static constexpr milliseconds k_limit{1000};

  // The accept loop has to be queued before the thread starts, because run() returns at once when
  // the io_context has no work.
  HeadTimeLimit() {
    asio::co_spawn(io_, accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~HeadTimeLimit() override {
    // The accept loop does not end by itself, so stop() is what makes run() return. The join must
    // come before the members are destroyed, as the thread is still using them until then.
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Sends `data` a byte at a time, `gap` apart, until the server closes the connection; then reads what is
  // left. nullopt when it stayed open.
  static std::optional<std::string> trickle_until_closed(RawClient& c, const std::string& data,
                                                         milliseconds gap = milliseconds(50)) {
    // The wait after each byte does two jobs: it spaces the bytes and it notices the server's
    // close. Once the data runs out, five more seconds are allowed before the connection counts as
    // left open.
    bool closed = false;
    for (std::size_t i = 0; i < data.size() && !closed; ++i) {
      c.send(data.substr(i, 1));
      closed = c.wait_readable(gap);
    }
    if (!closed && !c.wait_readable(milliseconds(5000))) return std::nullopt;
    return c.read_all();
  }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
      // The session is started and not awaited, so the loop goes straight back to accepting; a
      // slow client does not hold up the next one.
      http::serve_connection(std::move(socket), service_, k_limit);
    }
  }

  // Declaration order matters: the acceptor needs io_ to exist first, and members are destroyed in
  // reverse, so the service outlives the handlers and suspended coroutines that are discarded with
  // io_.
  http::Service service_ = test::stub_service();
  asio::io_context io_;
  // Port 0 lets the system pick a free port, which port() reads back. The constructor already
  // listens, so a client may connect before the accept loop first runs.
  asio::ip::tcp::acceptor acceptor_{io_, {asio::ip::address_v4::loopback(), 0}};
  std::thread thread_;
};

TEST_F(HeadTimeLimit, TrickledHeadIsClosedWithoutAnswer) {
  struct Case {
    const char* name;
    std::string answered;  // a whole request first, answered before the trickle
    std::string at_once;   // sent whole before the trickle
    std::string trickled;
  };
  const std::string slow_head = "GET / HTTP/1.1\r\nHost: x\r\nx-slow: " + std::string(200, 'v');
  std::string chunks;
  // 100 chunks of six bytes with no closing chunk: at 50 ms a byte they would last 30 seconds, so
  // data keeps arriving when the limit strikes. The 200 bytes of a declared 1,000 likewise leave
  // their request unfinished.
  for (int i = 0; i < 100; ++i) chunks += "1\r\nb\r\n";
  const Case cases[] = {
      {"the first head", "", "", slow_head},
      {"a prefix of the HTTP/2 preface", "", "", "PRI * HTTP/2.0\r\n\r\nSM\r\n"},
      {"empty lines", "", "", std::string(200, '\n')},
      {"a later head", "GET /first HTTP/1.1\r\nHost: x\r\n\r\n", "", slow_head},
      // A declared body is part of the request: it does not buy its sender more time.
      {"a body after the head", "", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n",
       std::string(200, 'b')},
      {"chunks after the head", "", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunks},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port());
    if (!c.answered.empty()) {
      client.send(c.answered);
      // The first reply must be taken off the socket here, or it would end the trickle early and
      // show up in what is expected to be empty.
      ASSERT_TRUE(client.read());
    }
    // Taken before anything of the timed request is sent, so the server's own timer cannot have
    // started earlier and the lower bound below holds.
    const auto start = Clock::now();
    client.send(c.at_once);
    auto rest = trickle_until_closed(client, c.trickled);
    ASSERT_TRUE(rest) << "still open";
    EXPECT_EQ(*rest, "");
    EXPECT_GE(Clock::now() - start, k_limit);
  }
}

// The bytes read while the protocol was still undecided count: the limit runs from the first of them.
TEST_F(HeadTimeLimit, CountsFromTheFirstByteBeforeTheProtocolIsKnown) {
  RawClient client(port());
  const auto start = Clock::now();
  client.send("PRI * HTTP/");  // could still be the HTTP/2 preface
  std::this_thread::sleep_for(milliseconds(800));
  // The leading 1 is where the bytes part from the preface, which has a 2 there. By then 800 ms of
  // the 1,000 are spent, so the close is due about 200 ms into this trickle.
  auto rest = trickle_until_closed(client, "1.1\r\nHost: x\r\nx-slow: " + std::string(200, 'v'));
  ASSERT_TRUE(rest) << "still open";
  EXPECT_EQ(*rest, "");
  // Counted from the HTTP/1 session's start, it would end 1.8 s after the first byte at the earliest.
  EXPECT_LT(Clock::now() - start, milliseconds(1700));
}

// Each head has the limit to itself: two slow heads in a row take longer than it together. The second
// opens with an empty line split after its CR.
TEST_F(HeadTimeLimit, HeadsCompletedInTimeAreAnswered) {
  RawClient client(port());
  // Five pieces at 150 ms take 750 ms a head, inside the 1,000 ms limit, while both together take
  // 1,500. The lone P could still begin the HTTP/2 preface, so the first head also crosses the
  // undecided stage.
  const std::vector<std::string> heads[] = {
      {"P", "UT /one HTTP/1.1\r\n", "Host: x\r\n", "x-a: 1\r\n", "\r\n"},
      {"\r", "\nGET /two HTTP/1.1\r\n", "Host: x\r\n", "x-a: 1\r\n", "\r\n"},
  };
  const char* bodies[] = {"OTHER /one -", "GET /two -"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(bodies[i]);
    for (const auto& piece : heads[i]) {
      client.send(piece);
      std::this_thread::sleep_for(milliseconds(150));
    }
    auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, bodies[i]);
  }
}

TEST_F(HeadTimeLimit, ConnectionThatSendsNothingStaysOpen) {
  struct Case {
    const char* name;
    std::string answered;
  };
  const Case cases[] = {
      {"before its first byte", ""},
      {"between requests", "GET /first HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port());
    if (!c.answered.empty()) {
      client.send(c.answered);
      ASSERT_TRUE(client.read());
    }
    // The limit starts with a head's first byte, so 1.5 seconds of silence must bring neither data
    // nor a close. Any earlier reply has been read by now, so a readable socket could only mean
    // something new from the server.
    EXPECT_FALSE(client.wait_readable(k_limit + milliseconds(500)));
    client.send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n");
    auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "GET /later -");
  }
}

}  // namespace

// An HTTP/2 client must follow its preface with SETTINGS within the same limit; one that has, and then
// sends nothing, stays.
TEST_F(HeadTimeLimit, Http2PrefaceWantsItsSettingsInTime) {
  {
    RawClient client(port());
    const auto start = Clock::now();
    // The full 24 bytes settle the protocol as HTTP/2, but no frame follows, so it is the missing
    // SETTINGS that runs into the limit.
    client.send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    client.read_all();  // the server's own SETTINGS, then the end
    EXPECT_GE(Clock::now() - start, k_limit);
    EXPECT_LT(Clock::now() - start, k_limit + milliseconds(3000));
  }
  test::H2Client client(port());
  // Sleeps half a second past the limit; the ping then needs a round trip, which shows that the
  // server still serves the connection and has not merely left the socket open.
  std::this_thread::sleep_for(k_limit + milliseconds(500));
  EXPECT_TRUE(client.ping());
  EXPECT_TRUE(client.connection_alive());
}

// A header block the client begins and never ends (no END_HEADERS, then silence or empty CONTINUATIONs)
// is held to the head's limit from its HEADERS frame; one that ends in time is answered, and the
// connection then stays.
TEST_F(HeadTimeLimit, Http2HeaderBlockMustEndInTime) {
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + test::h2_frame(NGHTTP2_SETTINGS, 0, 0, "");
  // :method GET, :scheme http, :path /, then :authority x: indexed and literal forms of HPACK.
  const std::string head = "\x82\x86\x84", authority = std::string("\x41\x01x", 3);
  struct Case {
    const char* name;
    int continuations;  // empty CONTINUATIONs sent 200 ms apart before falling silent
  };
  for (const Case c : {Case{"silence", 0}, Case{"empty CONTINUATIONs", 20}}) {
    SCOPED_TRACE(c.name);
    RawClient client(port());
    client.send(preface);
    std::this_thread::sleep_for(milliseconds(300));
    const auto start = Clock::now();
    client.send(test::h2_frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_STREAM, 1, head));
    for (int i = 0; i < c.continuations && !client.wait_readable(milliseconds(200)); ++i)
      client.send(test::h2_frame(NGHTTP2_CONTINUATION, 0, 1, ""));
    client.read_all();
    EXPECT_GE(Clock::now() - start, k_limit);
    EXPECT_LT(Clock::now() - start, k_limit + milliseconds(1500));
  }

  RawClient client(port());
  client.send(preface);
  client.send(test::h2_frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_STREAM, 1, head));
  std::this_thread::sleep_for(k_limit / 2);
  client.send(test::h2_frame(NGHTTP2_CONTINUATION, NGHTTP2_FLAG_END_HEADERS, 1, authority));
  // The connection outlives the block's deadline: a PING sent after it is acknowledged.
  std::this_thread::sleep_for(k_limit + milliseconds(500));
  client.send(test::h2_frame(NGHTTP2_PING, 0, 0, "vitae!!!"));
  client.shutdown_send();
  const std::string received = client.read_all();
  EXPECT_NE(received.find(test::h2_frame(NGHTTP2_PING, NGHTTP2_FLAG_ACK, 0, "vitae!!!")), std::string::npos);
  // (A HEADERS frame on stream 1: the answer.)
  EXPECT_NE(received.find(std::string("\x01\x04\x00\x00\x00\x01", 6)), std::string::npos);
}
