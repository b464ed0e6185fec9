/*
 * Sends whole requests through the router and checks the status, body and content type of each
 * answer, together with the handler calls behind it. A Probe is the handlers' state and logs their
 * arguments, which tells an answer made by a handler from one the router gave by itself. Path
 * patterns are also matched on their own, and a route table that does not fit its handlers must
 * fail when the Router is constructed. The log outlives a single request, so the table loops empty
 * it before each call.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "failure_policy.hpp"
#include "http/cors.hpp"
#include "pg/pool.hpp"
#include "service_harness.hpp"

namespace {

namespace asio = boost::asio;
using http::Method;
using test::call;
using test::Probe;
using test::request;

// The registration form the entry point uses, with the pool as state: compiled, never run.
asio::awaitable<std::string> pool_text(std::string, pg::Pool&) {
  // The co_return is what makes the body a coroutine; a plain return of the literal would not
  // convert to an awaitable.
  co_return "";
}
// The three handlers differ in what comes before the pool (a string, an int32 or nothing), one
// shape for each of text_route, int_route and plain_route.
asio::awaitable<std::string> pool_int(std::int32_t, pg::Pool&) {
  co_return "";
}
asio::awaitable<std::string> pool_plain(pg::Pool&) {
  co_return "";
}

// Compiling is the whole check here: handlers that take pg::Pool& must fit RouteSpec<pg::Pool>,
// and a Router with a failure policy must convert to a Service once wrapped by with_cors. The
// attribute keeps the compiler from warning that nothing calls it.
[[maybe_unused]] http::Service service_over(pg::Pool& pool) {
  const http::RouteSpec<pg::Pool> routes[] = {
      {"/get_lang_id/:lang", http::text_route(pool_text)},
      {"/info/:lang_id", http::int_route(pool_int)},
      {"/hard_skills", http::plain_route(pool_plain)},
  };
  http::Service service = http::with_cors(http::Router(routes, pool, vitae::failure_policy));
  return service;
}

TEST(PathPattern, MatchesWholeRawSegments) {
  struct Case {
    const char* pattern;
    const char* path;
    // No value means no match; an empty view means that a pattern without a parameter matched. The
    // two must stay distinct: the pattern /tags gives "" for /tags but nothing for /tags/.
    std::optional<std::string_view> segment;
  };
  // Matching works on the text as sent. A parameter comes back still encoded (%31, not 1), and
  // /t%61gs misses /tags although it would decode to it. A parameter needs at least one character,
  // so /info/ and /a//b fail.
  const Case cases[] = {
      {"/info/:lang_id", "/info/1", "1"},
      {"/info/:lang_id", "/info/%31", "%31"},
      {"/info/:lang_id", "/info/", std::nullopt},
      {"/info/:lang_id", "/info", std::nullopt},
      {"/info/:lang_id", "/info/1/", std::nullopt},
      {"/info/:lang_id", "/info/1/2", std::nullopt},
      {"/info/:lang_id", "/INFO/1", std::nullopt},
      {"/info/:lang_id", "/infos/1", std::nullopt},
      {"/info/:lang_id", "//info/1", std::nullopt},
      {"/a/:x/b", "/a/1/b", "1"},
      {"/a/:x/b", "/a//b", std::nullopt},
      {"/a/:x/b", "/a/1/2/b", std::nullopt},
      {"/tags", "/tags", ""},
      {"/tags", "/tags/", std::nullopt},
      {"/tags", "/t%61gs", std::nullopt},
      {"/tags", "/Tags", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
    EXPECT_EQ(http::PathPattern(c.pattern).match(c.path), c.segment);
  }
}

// A pattern's parameter and the handler's must come together, and two in one pattern are refused
// even for a handler that takes one. The constructor throws, so a wrong table shows at startup and
// not at some later request.
TEST(Router, RefusesAPatternThatDoesNotFitItsHandler) {
  const http::RouteSpec<Probe> param_without_handler_param[] = {
      {"/tags/:id", http::plain_route(test::alltags_handler)}};
  const http::RouteSpec<Probe> handler_param_without_param[] = {
      {"/tags", http::int_route(test::tags_handler)}};
  const http::RouteSpec<Probe> two_params[] = {{"/a/:x/:y", http::int_route(test::tags_handler)}};
  EXPECT_THROW(http::Router(param_without_handler_param, Probe{}), std::invalid_argument);
  EXPECT_THROW(http::Router(handler_param_without_param, Probe{}), std::invalid_argument);
  EXPECT_THROW(http::Router(two_params, Probe{}), std::invalid_argument);
}

class RouterTest : public ::testing::Test {
 protected:
  // Must stay above service: members are initialized in the order of declaration, and the Router
  // is built from probe.
  Probe probe;
  http::Service service = http::Router(test::probe_routes, probe);
};

TEST_F(RouterTest, RoutesByExactPath) {
  struct Case {
    const char* target;
    unsigned status;
    const char* call;  // what the handler received; nullptr: no handler ran
    const char* body;
  };
  // The query is cut off before matching, so /info?x=/1 is just /info and finds no route. Decoding
  // comes after matching: %2F is one segment, matches, and only then becomes "/"; decoded earlier
  // it would split the path. 2147483648 is one more than an int32 holds.
  const Case cases[] = {
      {"/info/1", 200, "info(1)", "[1]"},
      {"/info/1?x=y", 200, "info(1)", "[1]"},
      {"/info/-1", 200, "info(-1)", "[-1]"},
      {"/info/%31", 200, "info(1)", "[1]"},
      {"/tags", 200, "alltags()", "[\"all\"]"},
      {"/tags?x=/1", 200, "alltags()", "[\"all\"]"},
      {"/tags/7", 200, "tags(7)", "[]"},
      {"/get_lang_id/en", 200, "lang(en)", "\"lang\""},
      {"/get_lang_id/en%20GB", 200, "lang(en GB)", "\"lang\""},
      {"/get_lang_id/%2F", 200, "lang(/)", "\"lang\""},
      // The absolute form: the path after the authority.
      {"http://localhost:8000/info/1", 200, "info(1)", "[1]"},
      {"HTTPS://x.example/tags?q=/info/2", 200, "alltags()", "[\"all\"]"},
      {"http://x.example", 404, nullptr, ""},
      {"http://x.example?/tags", 404, nullptr, ""},
      {"ftp://x.example/tags", 404, nullptr, ""},
      {"/info/", 404, nullptr, ""},
      {"/info/1/", 404, nullptr, ""},
      {"/INFO/1", 404, nullptr, ""},
      {"/tags/", 404, nullptr, ""},
      {"/info/1/2", 404, nullptr, ""},
      {"/info?x=/1", 404, nullptr, ""},
      {"/t%61gs", 404, nullptr, ""},
      {"/", 404, nullptr, ""},
      {"", 404, nullptr, ""},
      {"/info/abc", 400, nullptr, "Invalid URL: Cannot parse `\"abc\"` to a `int32`"},
      {"/info/2147483648", 400, nullptr, "Invalid URL: Cannot parse `\"2147483648\"` to a `int32`"},
      {"/get_lang_id/%FF", 400, nullptr, "Invalid URL: Invalid UTF-8 in `lang`"},
      {"/get_lang_id/%00", 400, nullptr, "Invalid URL: NUL character in `lang`"},  // before the database
      {"/tags/x", 400, nullptr, "Invalid URL: Cannot parse `\"x\"` to a `int32`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    probe.log->calls.clear();
    const http::Response answer = call(service, request(Method::get, c.target));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    // Without an expected call the log must be empty, so a 400 or 404 that still ran a handler
    // fails here.
    EXPECT_EQ(probe.log->calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    const char* content_type = c.status == 200   ? "application/json"
                               : c.status == 400 ? "text/plain; charset=utf-8"
                                                 : "";
    EXPECT_EQ(answer.content_type, content_type);
    // Only a 405 sets this flag, and no case in this table has one.
    EXPECT_FALSE(answer.allow_get_head);
    EXPECT_FALSE(answer.cors);  // the router alone adds no CORS fields
  }
}

// The order of the checks decides the status: the path first, then the method, then the parameter.
// So an unsupported method gets 404 on /nope but 405 on /info/abc, where HEAD gets as far as the
// parameter and its 400.
TEST_F(RouterTest, DispatchesByMethod) {
  struct Case {
    Method method;
    const char* target;
    unsigned status;
    bool handler_runs;
  };
  const Case cases[] = {
      {Method::head, "/tags", 200, true},
      {Method::head, "/info/abc", 400, false},
      {Method::head, "/nope", 404, false},
      {Method::other, "/tags", 405, false},
      {Method::other, "/info/abc", 405, false},  // the method is refused before the parameter is read
      {Method::other, "/nope", 404, false},
      {Method::options, "/tags", 405, false},  // preflights are the CORS layer's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + std::string(" method ") + std::to_string(static_cast<int>(c.method)));
    probe.log->calls.clear();
    const http::Response answer = call(service, request(c.method, c.target));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.allow_get_head, c.status == 405);
    EXPECT_EQ(probe.log->calls.size(), c.handler_runs ? 1u : 0u);
    // A refusal by path or method has neither body nor type, while a refused parameter is
    // explained in text.
    if (c.status == 405 || c.status == 404) {
      EXPECT_EQ(answer.body, "");
      EXPECT_EQ(answer.content_type, "");
    }
  }
}

TEST_F(RouterTest, HeadGetsTheAnswerOfGet) {
  const http::Response get = call(service, request(Method::get, "/info/5"));
  const http::Response head = call(service, request(Method::head, "/info/5"));
  EXPECT_EQ(head.status, get.status);
  EXPECT_EQ(head.content_type, get.content_type);
  EXPECT_EQ(head.body, get.body);  // the session measures it for content-length, then drops it
  // HEAD runs the handler just as GET does, hence two equal entries.
  EXPECT_EQ(probe.log->calls, (std::vector<std::string>{"info(5)", "info(5)"}));
}

}  // namespace
