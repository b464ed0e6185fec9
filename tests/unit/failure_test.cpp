/*
 * Plants an exception in the probe, sends a request through the full service and checks both the
 * answer and what reaches the report sink. The fixture installs its own sink and clock before each
 * test and undoes that afterwards. Requests run on a named worker thread that is joined before its
 * answer is used, so the tests read the collected reports without a lock.
 */
#include "http/failure.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "admission/overloaded.hpp"
#include "failure_policy.hpp"
#include "http/cors.hpp"
#include "pg/error.hpp"
#include "service_harness.hpp"

namespace {

using test::Probe;

// At namespace scope because keep_report is a free function with no object to write to.
std::vector<std::string> reports;
void keep_report(std::string_view report) {
  reports.emplace_back(report);
}

// Every report a second apart from the last: none is summarised with another here (report_test.cpp
// is about that).
std::chrono::steady_clock::time_point later_each_time() {
  // The static lasts for the whole run, so the clock goes on from one test to the next and never
  // steps back: 2 s at the first call, 4 s at the second.
  static std::chrono::steady_clock::time_point t{};
  return t += std::chrono::seconds(2);
}

class FailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reports.clear();
    previous_sink = http::set_report_sink(&keep_report);
    sys::set_report_clock(&later_each_time);
  }
  void TearDown() override {
    http::set_report_sink(previous_sink);
    sys::set_report_clock(nullptr);
  }

  // Serves one request on a thread of its own with a known name, as a worker would.
  http::Response serve_on_worker(std::string_view target) {
    http::Request request = test::request(http::Method::get, target);
    request.origin = "https://example.org";
    http::Response answer;
    std::thread worker([&] {
      // Named from inside the thread and before the call, since the report must carry the name.
      // Linux takes at most 15 characters here.
      pthread_setname_np(pthread_self(), "vitae-w3");
      answer = test::call(service, request);
    });
    worker.join();
    return answer;
  }

  http::ReportSink previous_sink = nullptr;
  // Declared before service, whose initializer uses it: members are built in order of declaration.
  Probe probe;
  // The policy the service runs with, so that the database's errors are answered as in production.
  http::Service service = http::with_cors(http::Router(test::probe_routes, probe, vitae::failure_policy));
};

TEST_F(FailureTest, AnswersAndReportsOncePerFailedRequest) {
  // This line's own place serves as the failing step. Located cases must show it in their report
  // as file:line:column.
  const std::source_location step = std::source_location::current();
  const std::string step_text =
      std::string(step.file_name()) + ":" + std::to_string(step.line()) + ":" + std::to_string(step.column());
  const auto pg_error = [&](const char* message, pg::Error::Kind kind) {
    pg::Error e(message, kind);
    // Set before make_exception_ptr, which copies the error.
    e.set_where(step);
    return std::make_exception_ptr(e);
  };
  // The message holds a line break, but a report is one line: "exist\n  hint:" has to come out as
  // "exist; hint:".
  const auto database_error = [&] {
    pg::Error e("database error: SQLSTATE 42P01: relation \"tags\" does not exist\n  hint: create it");
    e.set_where(step);
    e.set_sqlstate("42P01");
    e.set_database("db.example:5432");
    return std::make_exception_ptr(e);
  };
  struct Case {
    const char* name;
    std::exception_ptr error;
    unsigned status;
    const char* message;
    bool located;
    // Not derived from the status: the pool's 503 is <3>, the 503 of a request not let in is <4>.
    const char* severity;
  };
  const Case cases[] = {
      {"pool wait",
       pg_error("pool timed out while waiting for an open connection", pg::Error::Kind::unavailable), 503,
       "GET /fail answered 503: pool timed out while waiting for an open connection", true, "<3>"},
      {"database error", database_error(), 500,
       "GET /fail answered 500: database error: SQLSTATE 42P01: relation \"tags\" does not exist; hint: "
       "create "
       "it; database db.example:5432; at ",
       true, "<3>"},
      {"other exception", std::make_exception_ptr(std::runtime_error("row does not fit")), 500,
       "GET /fail answered 500: row does not fit", false, "<3>"},
      {"not a std::exception", std::make_exception_ptr(42), 500, "unknown exception", false, "<3>"},
      {"not let in", std::make_exception_ptr(admission::Overloaded("no handler slot came in time")), 503,
       "GET /fail answered 503: no handler slot came in time", false, "<4>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so that the count of one below is this case's own.
    reports.clear();
    probe.log->failure = c.error;
    const http::Response answer = serve_on_worker("/fail");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(answer.content_type, "");
    EXPECT_TRUE(answer.cors);
    EXPECT_EQ(answer.allow_origin, "https://example.org");
    // An ASSERT, because reports[0] must exist for the checks that follow.
    ASSERT_EQ(reports.size(), 1u);
    // One line, with its severity first.
    EXPECT_TRUE(reports[0].starts_with(std::string(c.severity) + "vitae: ")) << reports[0];
    // The first line break is also the last character, so there is exactly one.
    EXPECT_EQ(reports[0].find('\n'), reports[0].size() - 1) << reports[0];
    EXPECT_NE(reports[0].find("thread vitae-w3"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find(c.message), std::string::npos) << reports[0];
    // Compares two booleans, so a report that shows the place when located is false fails as well.
    EXPECT_EQ(reports[0].find(step_text) != std::string::npos, c.located) << reports[0];
  }
}

TEST_F(FailureTest, ServesOnAfterAFailure) {
  probe.log->failure = std::make_exception_ptr(std::runtime_error("boom"));
  EXPECT_EQ(serve_on_worker("/fail").status, 500u);
  // The planted exception is still set, but /tags does not raise it, and the count of reports
  // stays at one.
  const http::Response next = serve_on_worker("/tags");
  EXPECT_EQ(next.status, 200u);
  EXPECT_EQ(next.body, "[\"all\"]");
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(FailureTest, AnswersWithoutAReport) {
  for (const char* target : {"/tags", "/nope", "/info/abc"}) {
    SCOPED_TRACE(target);
    serve_on_worker(target);
  }
  // Cancelled because its client went away: nothing failed.
  probe.log->failure =
      std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted));
  serve_on_worker("/fail");
  EXPECT_TRUE(reports.empty());
}

}  // namespace
