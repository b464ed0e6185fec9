#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "raw_client.hpp"
#include "wire_server.hpp"

namespace {

using test::RawClient;
using ::testing::ElementsAre;

class Http1Wire : public ::testing::Test {
 protected:
  test::WireServer server{test::stub_service()};
};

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
  c.send(
      "GET /delay HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /posted HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
      "PUT /chunked HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
      "GET /third HTTP/1.1\r\nHost: x\r\n\r\n");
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
  EXPECT_THAT(reply->names(),
              ElementsAre("content-type", "content-length", "allow", "access-control-allow-origin",
                          "access-control-allow-credentials", "vary", "vary", "vary",
                          "access-control-allow-methods", "access-control-allow-headers", "date"));
  std::vector<std::string> vary;
  for (auto& [n, v] : reply->fields)
    if (n == "vary") vary.push_back(v);
  EXPECT_THAT(vary, ElementsAre("origin", "access-control-request-method", "access-control-request-headers"));
  EXPECT_EQ(reply->field("allow"), "GET,HEAD");
  EXPECT_EQ(reply->field("access-control-allow-origin"), "https://a.example");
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
  ASSERT_EQ(request.size(), 18u);
  c.send(request);
  auto reply = c.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "GET / -");
}

TEST_F(Http1Wire, UpgradeToH2cIsAnsweredOverHttp11) {
  RawClient c(server.port());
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
  EXPECT_EQ(c.read_all(), "");
}

struct LimitCase {
  const char* name;
  std::string request;
  unsigned status;
};

TEST_F(Http1Wire, LimitsAndMalformedRequests) {
  const std::string big_field = "x-big: " + std::string(70'000, 'v') + "\r\n";
  std::string oversized_head = "GET / HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 6; ++i)
    oversized_head += "x-big" + std::to_string(i) + ": " + std::string(70'000, 'v') + "\r\n";
  oversized_head += "\r\n";
  const LimitCase cases[] = {
      {"100 fields", with_fields(100), 200},
      {"101 fields", with_fields(101), 431},
      {"target of 65,534 bytes", with_fields(1, "/" + std::string(65'533, 't')), 200},
      {"target of 65,535 bytes", with_fields(1, "/" + std::string(65'534, 't')), 414},
      {"one 70 kB field", "GET / HTTP/1.1\r\nHost: x\r\n" + big_field + "\r\n", 200},
      {"head over 417,792 bytes", oversized_head, 431},
      {"malformed request line", "GET/HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"bad method", "G(T / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"unserved version", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 400},
      {"malformed field", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"space in field name", "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port());
    client.send(c.request);
    auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status_line.substr(9, 3), std::to_string(c.status));
    if (c.status == 200) continue;
    // The engine's own answer: nothing from the service, and the connection ends.
    EXPECT_THAT(reply->names(), ElementsAre("content-length", "connection", "date"));
    EXPECT_EQ(reply->field("content-length"), "0");
    EXPECT_EQ(reply->field("connection"), "close");
    EXPECT_TRUE(client.at_eof());
  }
}

}  // namespace
