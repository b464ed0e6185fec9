/*
 * Runs the service binary on port 8000 over a published database and checks its answers from
 * outside, with curl and nghttp as clients. The fixture is built anew for each test: the database
 * is published, the process started and the port awaited before a test body sends anything. Most
 * checks run over both HTTP/1.1 and HTTP/2, or mix the two across cases, so that status, body and
 * CORS fields are held to the same values on either. What the service writes is part of the
 * contract too: standard output must stay empty, and two tests compare standard error. The fixed
 * port means two of these tests cannot run at the same time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/database.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

using namespace std::chrono_literals;

namespace {

const std::string k_base = "http://127.0.0.1:8000";
const std::string k_h2 = "--http2-prior-knowledge";
// Compared as a whole vector, so a missing, extra or reordered value fails.
const std::vector<std::string> k_vary{"origin", "access-control-request-method",
                                      "access-control-request-headers"};

// The real binary on port 8000 over the demo content, in a database of its own.
class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.publish();
    service_.emplace(test::Process::Options{
        .argv = {VITAE_BINARY}, .env = test::minimal_env({{"DATABASE_URL", db_.url()}}), .cwd = {}});
    // A fatal failure here skips the test body but not TearDown, which can still use service_
    // because it is set by now.
    ASSERT_TRUE(test::wait_for_port(8000, 20s)) << service_->err();
  }
  void TearDown() override {
    EXPECT_EQ(service_->out(), "");
    service_.reset();
  }

  // Declared before service_ and so destroyed after it: the process object goes before the
  // database it was given.
  test::TestDatabase db_{"db/schema.sql"};
  std::optional<test::Process> service_;
};

TEST_F(Service, EveryRouteAnswersTheSameDocumentOverBothProtocols) {
  const char* paths[] = {
      "/get_lang_id/en", "/info/1",      "/education/2", "/experience/1", "/project/2",
      "/categories/1",   "/hard_skills", "/tags/1",      "/tags",         "/getproject_programming/1"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    auto h1 = test::curl(k_base + path, "--http1.1");
    auto h2 = test::curl(k_base + path, k_h2);
    EXPECT_EQ(h1.status, 200);
    EXPECT_EQ(h2.status, 200);
    EXPECT_EQ(h1.body, h2.body);
    EXPECT_EQ(h1.field("content-type"), "application/json");
    EXPECT_EQ(h2.field("content-type"), "application/json");
    EXPECT_EQ(h1.field("content-length"), std::to_string(h1.body.size()));
    EXPECT_EQ(h1.all("vary"), k_vary);
    EXPECT_EQ(h2.all("vary"), k_vary);
    EXPECT_EQ(h1.field("access-control-allow-credentials"), "true");
    // curl sent no Origin here, so there is none to echo, yet Vary and the credentials field are
    // present all the same.
    EXPECT_FALSE(h1.has("access-control-allow-origin"));
    EXPECT_TRUE(h1.has("date"));
    EXPECT_NE(h1.body.front(), ' ');
    EXPECT_EQ(h1.body.find('\n'), std::string::npos);
  }
  EXPECT_EQ(test::curl(k_base + "/get_lang_id/en").body, R"({"id":1})");
  // An unknown language is answered with a null id, not with an empty body.
  EXPECT_EQ(test::curl(k_base + "/get_lang_id/xx", k_h2).body, R"({"id":null})");
  EXPECT_EQ(service_->err(), "");
}

TEST_F(Service, HeadCarriesGetsFieldsAndLengthWithoutABody) {
  for (const std::string& protocol : {std::string("--http1.1"), k_h2}) {
    SCOPED_TRACE(protocol);
    auto get = test::curl(k_base + "/tags", protocol);
    auto head = test::curl(k_base + "/tags", protocol + " -I");
    EXPECT_EQ(head.status, 200);
    // curl -I prints the head where the body would go; nothing may follow it.
    ASSERT_GE(head.body.size(), 4u);
    // The blank line that ends the head must be the last thing printed; a body sent by mistake
    // would come after it.
    EXPECT_EQ(head.body.substr(head.body.size() - 4), "\r\n\r\n");
    EXPECT_EQ(head.body.find('['), std::string::npos);
    EXPECT_EQ(head.field("content-length"), std::to_string(get.body.size()));
    // Names only, since a value such as the date may differ between the two requests.
    EXPECT_EQ(test::field_names(head), test::field_names(get));
  }
}

TEST_F(Service, RejectionsNotFoundAndMethodNotAllowedCarryCors) {
  struct Case {
    std::string path, arguments;
    int status;
    std::string body;
  };
  // 2147483648 is one more than an int32 holds, and %FF decodes to a byte that UTF-8 never uses. A
  // trailing slash or another letter case makes a different path. POST to a known path gives 405
  // but DELETE to an unknown one 404, so the path decides before the method does.
  const Case cases[] = {
      {"/info/abc", "", 400, "Invalid URL: Cannot parse `\"abc\"` to a `int32`"},
      {"/info/2147483648", k_h2, 400, "Invalid URL: Cannot parse `\"2147483648\"` to a `int32`"},
      {"/get_lang_id/%FF", "", 400, "Invalid URL: Invalid UTF-8 in `lang`"},
      {"/info/1/", "", 404, ""},
      {"/INFO/1", k_h2, 404, ""},
      {"/tags", "-X POST", 405, ""},
      {"/nowhere", "-X DELETE", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.arguments);
    auto a = test::curl(k_base + c.path, c.arguments + " -H 'origin: https://site.example'");
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.field("access-control-allow-origin"), "https://site.example");
    EXPECT_EQ(a.all("vary"), k_vary);
    EXPECT_EQ(a.field("content-type"), c.status == 400 ? "text/plain; charset=utf-8" : "");
    EXPECT_EQ(a.field("allow"), c.status == 405 ? "GET,HEAD" : "");
  }
}

TEST_F(Service, PreflightIsAnsweredWithoutRunningTheHandler) {
  for (const std::string& protocol : {std::string("--http1.1"), k_h2}) {
    SCOPED_TRACE(protocol);
    // A GET of this path is a 400, as abc is no int32; a 200 with an empty body therefore shows
    // that the path's value was never parsed.
    auto a = test::curl(k_base + "/info/abc", protocol +
                                                  " -X OPTIONS -H 'origin: http://localhost:5173'"
                                                  " -H 'access-control-request-method: GET'"
                                                  " -H 'access-control-request-headers: content-type'");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "");
    EXPECT_EQ(a.field("access-control-allow-origin"), "http://localhost:5173");
    EXPECT_EQ(a.field("access-control-allow-credentials"), "true");
    EXPECT_EQ(a.field("access-control-allow-methods"), "GET");
    EXPECT_EQ(a.field("access-control-allow-headers"), "content-type");
    EXPECT_EQ(a.all("vary"), k_vary);
    EXPECT_FALSE(a.has("content-type"));
  }
}

TEST_F(Service, AFailedRequestAnswers500AndTheConnectionGoesOn) {
  // Statements on this table now fail while /tags still works; the database is the test's own, so
  // the name needs no restoring.
  db_.exec("ALTER TABLE public.info RENAME TO info_gone");
  // HTTP/1.1: the failed request and a good one on the same connection.
  int status = 0;
  // One -o for each URL, or the second body would mix with the text of -w. num_connects counts the
  // connections opened for a transfer: 1, then 0, means that the second request reused the first
  // one's.
  auto codes = test::shell("curl -s -o /dev/null -o /dev/null -w '%{http_code} %{num_connects}\\n' " +
                               k_base + "/info/1 " + k_base + "/tags",
                           &status);
  EXPECT_EQ(codes, "500 1\n200 0\n");
  // HTTP/2: one stream fails, the other on the same connection succeeds, and nothing is reset.
  auto h2 = test::shell("nghttp -nv " + k_base + "/info/2 " + k_base + "/tags 2>&1", &status);
  EXPECT_NE(h2.find(":status: 500"), std::string::npos) << h2;
  EXPECT_NE(h2.find(":status: 200"), std::string::npos) << h2;
  // nghttp -v prints the frames it receives, so a reset stream would show by name.
  EXPECT_EQ(h2.find("RST_STREAM"), std::string::npos) << h2;

  auto failed = test::curl(k_base + "/info/1", "-H 'origin: https://a.example'");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "");
  EXPECT_EQ(failed.field("access-control-allow-origin"), "https://a.example");

  // The first failure in one line: the request, its status, the database error, the database, the
  // failing step (as the source tree names it, not by the build machine's path) and the worker thread.
  // The two more of the same kind within the second are one line of their count once it is over.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string err = service_->err();
  // Without a newline, npos + 1 wraps to 0 and the line is empty, which fails the check below.
  const std::string first = err.substr(0, err.find('\n') + 1);
  EXPECT_TRUE(
      first.starts_with("<3>vitae: GET /info/1 answered 500: database error: SQLSTATE 42P01: relation "
                        "\"public.info\" does not exist; database 127.0.0.1:"))
      << err;
  EXPECT_NE(first.find("; at src/handlers/localised.cpp:"), std::string::npos) << err;
  EXPECT_NE(first.find("; thread vitae-worker-"), std::string::npos) << err;
  // The two are /info/2 from nghttp and the later /info/1 from curl: different paths count as one
  // kind when status and SQLSTATE agree. Being an equality, this also rules out any further
  // output.
  EXPECT_EQ(err.substr(first.size()), "<3>vitae: 2 more in the past second: 500 database error 42P01\n");
  // The report names the database it used, but must not give away the password that goes with it.
  EXPECT_EQ(err.find(test::sandbox()["PGPASSWORD"]), std::string::npos);
}

}  // namespace
