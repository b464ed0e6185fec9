/*
 * Checks what becomes of an exception from a handler: the client gets a bare 500 or 503 with the
 * CORS fields, and the details go to the report sink. A test stores the exception in the probe's
 * log, requests "/fail" on a named worker thread, then inspects the answer and the collected
 * reports. The fixture installs the collecting sink before each test and puts the earlier one back
 * afterwards.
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

// Filled on the worker thread and read on the test's thread without a lock, which works because
// serve_on_worker joins the worker before it returns.
std::vector<std::string> reports;
void keep_report(std::string_view report) {
  // Copies the text, since the view need not outlast the call.
  reports.emplace_back(report);
}

class FailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reports.clear();
    previous_sink = http::set_report_sink(&keep_report);
  }
  void TearDown() override { http::set_report_sink(previous_sink); }

  // Serves one request on a thread of its own with a known name, as a worker would.
  http::Response serve_on_worker(std::string_view target) {
    http::Request request = test::request(http::Method::get, target);
    request.origin = "https://example.org";
    http::Response answer;
    std::thread worker([&] {
      // Set before the request is served, because the report is expected to carry the thread's
      // name.
      pthread_setname_np(pthread_self(), "vitae-w3");
      answer = test::call(service, request);
    });
    // The worker refers to the locals request and answer, so it has to finish before they go out
    // of scope.
    worker.join();
    return answer;
  }

  http::ReportSink previous_sink = nullptr;
  Probe probe;
  // The policy the service runs with, so that the database's errors are answered as in production.
  http::Service service = http::with_cors(http::Router(test::probe_routes, probe, vitae::failure_policy));
};

TEST_F(FailureTest, AnswersAndReportsOncePerFailedRequest) {
  // One fixed location, given to the database errors; its file:line:column text is then looked for
  // in the reports.
  const std::source_location step = std::source_location::current();
  const std::string step_text =
      std::string(step.file_name()) + ":" + std::to_string(step.line()) + ":" + std::to_string(step.column());
  const auto pg_error = [&](const char* message, pg::Error::Kind kind) {
    pg::Error e(message, kind);
    e.set_where(step);
    return std::make_exception_ptr(e);
  };
  struct Case {
    const char* name;
    std::exception_ptr error;
    unsigned status;
    const char* message;
    // Whether the report must contain the step's location; when false, it must not.
    bool located;
  };
  const Case cases[] = {
      {"pool wait",
       pg_error("pool timed out while waiting for an open connection", pg::Error::Kind::unavailable), 503,
       "pool timed out while waiting for an open connection", true},
      {"database error", pg_error("ERROR 42P01: relation \"tags\" does not exist", pg::Error::Kind::failed),
       500, "ERROR 42P01: relation \"tags\" does not exist", true},
      {"other exception", std::make_exception_ptr(std::runtime_error("row does not fit")), 500,
       "row does not fit", false},
      {"not a std::exception", std::make_exception_ptr(42), 500, "unknown exception", false},
      {"not let in", std::make_exception_ptr(admission::Overloaded("no handler slot came in time")), 503,
       "no handler slot came in time", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not per case, so the count below would otherwise include earlier
    // cases.
    reports.clear();
    probe.log->failure = c.error;
    const http::Response answer = serve_on_worker("/fail");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(answer.content_type, "");
    EXPECT_TRUE(answer.cors);
    EXPECT_EQ(answer.allow_origin, "https://example.org");
    // Stops the test on a wrong count, as the lines below read the first element.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("vitae-w3"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find(c.message), std::string::npos) << reports[0];
    EXPECT_EQ(reports[0].find(step_text) != std::string::npos, c.located) << reports[0];
  }
}

TEST_F(FailureTest, ServesOnAfterAFailure) {
  probe.log->failure = std::make_exception_ptr(std::runtime_error("boom"));
  EXPECT_EQ(serve_on_worker("/fail").status, 500u);
  const http::Response next = serve_on_worker("/tags");
  EXPECT_EQ(next.status, 200u);
  EXPECT_EQ(next.body, "[\"all\"]");
  // Still the one from the failure: the good request added none.
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(FailureTest, AnswersWithoutAReport) {
  // Answers that refuse a request, such as an unknown path or a bad parameter, are not failures
  // and leave no report.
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
