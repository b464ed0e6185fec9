/*
 * Checks the layer that http::with_cors puts around a router. A preflight is answered by the layer
 * itself and must not reach a handler, while the answer to another request passes through and
 * gains the CORS fields. Both fixture tests build requests with chosen header fields, send them
 * with call, and compare the answer field by field; the probe's log tells whether a handler ran.
 * The last test swaps the router for a bare coroutine that sets an origin of its own.
 */
#include "http/cors.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service_harness.hpp"

namespace {

namespace asio = boost::asio;
using http::Method;
using test::call;
using test::Probe;

class CorsTest : public ::testing::Test {
 protected:
  // An empty optional stands for a field the client did not send, which differs from the origin
  // text "null" that one of the cases sends.
  static http::Request with_headers(Method method, std::string_view target,
                                    std::optional<std::string_view> origin,
                                    std::optional<std::string_view> method_request = std::nullopt,
                                    std::optional<std::string_view> headers_request = std::nullopt) {
    http::Request r = test::request(method, target);
    r.origin = origin;
    r.access_control_request_method = method_request;
    r.access_control_request_headers = headers_request;
    return r;
  }

  Probe probe;
  // Must stay below probe: members are initialized in declaration order, and the router is built
  // from it.
  http::Service service = http::with_cors(http::Router(test::probe_routes, probe));
};

TEST_F(CorsTest, AnswersPreflightsForEveryPath) {
  struct Case {
    const char* target;
    std::optional<std::string_view> origin, method, headers;
  };
  const Case cases[] = {
      {"/info/abc", "https://example.org", "GET", "content-type"},  // the parameter is not examined
      {"/tags", "https://example.org", "GET", "content-type"},
      {"/nope", "https://example.org", "GET", "content-type"},
      {"/tags", std::nullopt, std::nullopt, std::nullopt},
      {"/tags", "null", std::nullopt, "x-a, x-b"},
      {"/info/1", std::nullopt, "DELETE", std::nullopt},
      {"/fail", "https://a.example", "PUT", "authorization"},  // no handler runs, so none fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " origin " + std::string(c.origin.value_or("-")));
    const http::Response answer =
        call(service, with_headers(Method::options, c.target, c.origin, c.method, c.headers));
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(answer.content_type, "");
    EXPECT_FALSE(answer.allow_get_head);
    EXPECT_TRUE(answer.cors);
    // Compared as optionals, so an absent request field must stay absent in the answer: the
    // "/info/1" case expects no allow_origin but allow_methods "DELETE".
    EXPECT_EQ(answer.allow_origin, c.origin);
    EXPECT_EQ(answer.allow_methods, c.method);
    EXPECT_EQ(answer.allow_headers, c.headers);
  }
  // The log adds up over the whole loop, so a handler run by any of the cases shows here.
  EXPECT_TRUE(probe.log->calls.empty());
}

TEST_F(CorsTest, AddsTheFieldSetToEveryOtherAnswer) {
  struct Case {
    Method method;
    const char* target;
    unsigned status;
  };
  const Case cases[] = {
      {Method::get, "/tags", 200},    {Method::head, "/tags", 200},  {Method::get, "/info/abc", 400},
      {Method::get, "/nope", 404},    {Method::other, "/tags", 405}, {Method::other, "/nope", 404},
      {Method::get, "/info/1/", 404},
  };
  for (const Case& c : cases) {
    for (const std::optional<std::string_view> origin :
         {std::optional<std::string_view>("https://example.org"), std::optional<std::string_view>()}) {
      SCOPED_TRACE(std::string(c.target) + " origin " + std::string(origin.value_or("-")));
      // Preflight request fields on a non-preflight request are not mirrored.
      const http::Response answer =
          call(service, with_headers(c.method, c.target, origin, "GET", "content-type"));
      EXPECT_EQ(answer.status, c.status);
      // Only the 405 names the permitted methods. The same method on "/nope" expects 404 and no
      // such list, so an unknown path counts before a wrong method.
      EXPECT_EQ(answer.allow_get_head, c.status == 405);
      EXPECT_TRUE(answer.cors);
      // Without an origin the answer still has cors set, but allow_origin stays empty.
      EXPECT_EQ(answer.allow_origin, origin);
      EXPECT_EQ(answer.allow_methods, std::nullopt);
      EXPECT_EQ(answer.allow_headers, std::nullopt);
    }
  }
}

// The layer overwrites an origin already in the answer rather than keeping it.
TEST(Cors, ReplacesTheInnerAnswersOrigin) {
  const http::Service inner = [](const http::Request&) -> asio::awaitable<http::Response> {
    http::Response r;
    r.allow_origin = "https://inner.example";
    co_return r;
  };
  http::Request r = test::request(Method::get, "/");
  r.origin = "https://example.org";
  EXPECT_EQ(call(http::with_cors(inner), r).allow_origin, "https://example.org");
}

}  // namespace
