#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "support/database.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

using namespace std::chrono_literals;

namespace {

constexpr int k_metrics_port = 9464;
const std::string k_main = "http://127.0.0.1:8000";
const std::string k_metrics = "http://127.0.0.1:9464/metrics";

// The metrics address is passed only if the caller puts it in the map, so leaving it out is how a
// test gets a service without the listener.
test::Process::Options service_options(std::map<std::string, std::string> env) {
  return {.argv = {VITAE_BINARY}, .env = test::minimal_env(std::move(env)), .cwd = {}};
}

// The value of one series (its whole name and labels as printed), or -1 when it is not there.
double series(const std::string& exposition, const std::string& name) {
  // The line break before and the space after make the name match a whole sample line, not a part
  // of a longer name or a comment line.
  const std::string at = "\n" + name + " ";
  const std::size_t found = ("\n" + exposition).find(at);
  if (found == std::string::npos) return -1;
  // The search ran on a copy with one extra character in front, hence the minus one. For the text
  // "a 5" and the name "a", the match is at 0 and the pattern is 3 long, so the number is read
  // from index 2.
  return std::stod(exposition.substr(found + at.size() - 1));
}

std::string scrape() {
  const auto answer = test::curl(k_metrics);
  // A failed expectation does not stop the helper; the body is still returned and the caller's own
  // checks go on.
  EXPECT_EQ(answer.status, 200);
  return answer.body;
}

// The real binary over the demo content with the metrics listener on.
class Metrics : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.publish();
    service_.emplace(
        service_options({{"DATABASE_URL", db_.url()}, {"VITAE_METRICS_ADDR", "127.0.0.1:9464"}}));
    ASSERT_TRUE(test::wait_for_port(8000, 20s)) << service_->err();
    // The two listeners are separate ports, so each is waited for before a test may use it.
    ASSERT_TRUE(test::wait_for_port(k_metrics_port, 5s)) << service_->err();
  }
  void TearDown() override {
    EXPECT_EQ(service_->out(), "");
    // Every test of this fixture must leave stderr empty too, so rejected requests such as a 404
    // or 431 may not be logged there.
    EXPECT_EQ(service_->err(), "");
    service_.reset();
  }

  // Declared before the service, so the database is destroyed after the process that uses it.
  test::TestDatabase db_{"db/schema.sql"};
  std::optional<test::Process> service_;
};

TEST_F(Metrics, RequestsCountByRoutePatternProtocolAndStatus) {
  const std::string h1 =
      R"(vitae_http_requests_total{route="/info/:lang_id",protocol="HTTP/1.1",status="200"})";
  const std::string h2 =
      R"(vitae_http_requests_total{route="/info/:lang_id",protocol="HTTP/2",status="200"})";
  const std::string missing = R"(vitae_http_requests_total{route="none",protocol="HTTP/1.1",status="404"})";
  const std::string bad =
      R"(vitae_http_requests_total{route="/info/:lang_id",protocol="HTTP/1.1",status="400"})";
  const std::string latency = R"(vitae_http_request_duration_seconds_count{route="/info/:lang_id"})";
  const auto before = scrape();
  // A labelled series does not exist until its first request, so it is missing here rather than 0.
  EXPECT_EQ(series(before, h1), -1);

  EXPECT_EQ(test::curl(k_main + "/info/1", "--http1.1").status, 200);
  EXPECT_EQ(test::curl(k_main + "/info/2", "--http1.1").status, 200);
  EXPECT_EQ(test::curl(k_main + "/info/1", "--http2-prior-knowledge").status, 200);
  EXPECT_EQ(test::curl(k_main + "/no/such/path", "--http1.1").status, 404);
  EXPECT_EQ(test::curl(k_main + "/info/x", "--http1.1").status, 400);
  const auto after = scrape();
  // /info/1 and /info/2 fall into one series, because the label holds the route's pattern and not
  // the path asked for.
  EXPECT_EQ(series(after, h1), 2) << after;
  EXPECT_EQ(series(after, h2), 1) << after;
  // Unknown paths share the label "none", so clients cannot create new series by inventing paths.
  EXPECT_EQ(series(after, missing), 1) << after;
  EXPECT_EQ(series(after, bad), 1) << after;
  // Latency is labelled by route alone: two answers over HTTP/1.1, one over HTTP/2 and the
  // rejected /info/x make 4. The 404 matched no route and is not among them.
  EXPECT_EQ(series(after, latency), 4) << after;
  // Every statement ran on a pool connection that came at once or later: each one waited, and was counted.
  EXPECT_GE(series(after, "vitae_pool_wait_seconds_count"), 3) << after;
  // Three requests were answered with a document from the database; the bound is a minimum because
  // a request may run more than one statement.
  EXPECT_GE(series(after, "vitae_pool_statements_total"), 3) << after;
  EXPECT_GE(series(after, "vitae_pool_connections_open"), 1) << after;
  // Zero and not -1: this series must be printed even while nothing has been counted in it.
  EXPECT_EQ(series(after, R"(vitae_unavailable_total{cause="pool"})"), 0) << after;
  // The scrape's own connection is open while it is answered.
  EXPECT_GE(series(after, "vitae_http_open_connections"), 1) << after;
}

TEST_F(Metrics, ListenerServesOnlyGetMetrics) {
  struct Case {
    const char* what;
    std::string url, arguments;
    int status;
  };
  // A query does not change the path, and HEAD is accepted along with GET. Routes of the main port
  // are unknown here, and OPTIONS gets a 405 because this listener answers no preflight.
  const Case cases[] = {
      {"GET /metrics", k_metrics, "", 200},
      {"over HTTP/2", k_metrics, "--http2-prior-knowledge", 200},
      {"with a query", k_metrics + "?x=1", "", 200},
      {"HEAD", k_metrics, "-I", 200},
      {"another path", "http://127.0.0.1:9464/", "", 404},
      {"a route of the main port", "http://127.0.0.1:9464/info/1", "", 404},
      {"POST", k_metrics, "-X POST", 405},
      {"OPTIONS", k_metrics, "-X OPTIONS", 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer = test::curl(c.url, c.arguments);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(answer.field("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    }
    if (c.status == 405) {
      EXPECT_EQ(answer.field("allow"), "GET,HEAD");
    }
    // The main port sends this field even without an origin; the metrics port must not.
    EXPECT_FALSE(answer.has("access-control-allow-credentials"));
  }
  // Nothing asked of the metrics port reaches the router's counts.
  EXPECT_EQ(scrape().find("vitae_http_requests_total{"), std::string::npos);
}

TEST_F(Metrics, ListenerHoldsToTheMainPortsHeadLimit) {
  const int fd = test::connect_loopback(k_metrics_port, 10);
  ASSERT_GE(fd, 0);
  // One header value of 430080 bytes makes the head too large, though it is otherwise well formed
  // and complete.
  const std::string head =
      "GET /metrics HTTP/1.1\r\nhost: x\r\nx-big: " + std::string(420 * 1024, 'a') + "\r\n\r\n";
  (void)!::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  // The buffer is zeroed and one byte is held back from recv, so the reply is terminated when it
  // is turned into a string.
  char reply[64] = {};
  const auto n = ::recv(fd, reply, sizeof reply - 1, 0);
  ::close(fd);
  ASSERT_GT(n, 0);
  // The first 12 characters are the protocol, a space and the three digits of the status.
  EXPECT_EQ(std::string(reply).substr(0, 12), "HTTP/1.1 431");
}

// Connections that hold the metrics listener's thread with unfinished heads leave the main port as it was.
TEST_F(Metrics, HeldMetricsConnectionsLeaveTheMainPortServing) {
  std::vector<int> held;
  for (int i = 0; i < 200; ++i) {
    const int fd = test::connect_loopback(k_metrics_port, 5);
    ASSERT_GE(fd, 0);
    // The head stops in the middle of a field, without the empty line that would end it, so the
    // listener has to keep waiting for the rest.
    const std::string part = "GET /metrics HTTP/1.1\r\nhost:";
    (void)!::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
    // The sockets stay open until all three requests below have been answered; closing them
    // earlier would release the listener.
    held.push_back(fd);
  }
  EXPECT_EQ(test::curl(k_main + "/info/1", "--http1.1").status, 200);
  EXPECT_EQ(test::curl(k_main + "/tags", "--http2-prior-knowledge").status, 200);
  // The metrics port itself must also still answer a new client beside the 200 unfinished ones.
  EXPECT_EQ(test::curl(k_metrics).status, 200);
  for (const int fd : held) ::close(fd);
}

TEST(MetricsOff, NothingListensOnTheMetricsPortAndNothingIsPrinted) {
  test::TestDatabase db("db/schema.sql");
  db.publish();
  test::Process service(service_options({{"DATABASE_URL", db.url()}}));
  ASSERT_TRUE(test::wait_for_port(8000, 20s)) << service.err();
  EXPECT_EQ(test::curl(k_main + "/info/1").status, 200);
  EXPECT_FALSE(test::port_open(k_metrics_port));
  service.kill(SIGTERM);
  EXPECT_EQ(service.wait(5s), 0);  // a stop with nothing left to answer
  EXPECT_EQ(service.out(), "");
  EXPECT_EQ(service.err(), "");
}

// A metrics address that cannot be used stops the service before the database is tried: the database
// URL here names a port where nothing listens, which would fail the start-up with another line.
TEST(MetricsStartup, AnUnusableAddressIsOneErrorLineAndStatusOne) {
  // Taken by another socket.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(9465);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // Port 9465 stays taken until the loop ends. The other cases name 9464 or no valid port, so they
  // do not run into this socket.
  ASSERT_EQ(::listen(taken, 1), 0);

  const std::string syntax = "Error: VITAE_METRICS_ADDR must be host:port";
  const std::pair<std::string, std::string> cases[] = {
      {"9464", syntax},
      {"127.0.0.1", syntax},
      {"127.0.0.1:", syntax},
      {"127.0.0.1:0", syntax},
      {"127.0.0.1:65536", syntax},
      {"127.0.0.1:94x", syntax},
      {"localhost:9464", syntax},
      {"::1:9464", syntax},
      {"[127.0.0.1]:9464", syntax},
      {"[::1]", syntax},
      {"127.0.0.1:9464\nmore", syntax},
      {"127.0.0.1:9465",
       "Error: VITAE_METRICS_ADDR: cannot listen on 127.0.0.1:9465: Address already in use"},
      {"192.0.2.1:9464",
       "Error: VITAE_METRICS_ADDR: cannot listen on 192.0.2.1:9464: Cannot assign requested"},
  };
  for (const auto& [value, error] : cases) {
    SCOPED_TRACE(value);
    test::Process service(service_options(
        {{"DATABASE_URL", "postgres://u@127.0.0.1:1/d?connect_timeout=1"}, {"VITAE_METRICS_ADDR", value}}));
    EXPECT_EQ(service.wait(10s), 1);
    const auto err = service.err();
    // Only the beginning is compared, so an expected text may stop before the end of the line, as
    // the last case does.
    EXPECT_EQ(err.substr(0, error.size()), error) << err;
    // Exactly one line break, even for the value that contains one itself: the message may not
    // repeat it raw.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(test::port_open(8000));
  }
  ::close(taken);
}

TEST(MetricsStartup, AnIpv6AddressIsServed) {
  test::TestDatabase db("db/schema.sql");
  // No content is published here, as the test asks only for the metrics page.
  test::Process service(service_options({{"DATABASE_URL", db.url()}, {"VITAE_METRICS_ADDR", "[::1]:9464"}}));
  ASSERT_TRUE(test::wait_for_port(8000, 20s)) << service.err();
  const auto answer = test::curl("http://[::1]:9464/metrics");
  EXPECT_EQ(answer.status, 200);
  // The type line is looked for and not a count, since no request has been made to the main port.
  EXPECT_NE(answer.body.find("# TYPE vitae_pool_wait_seconds histogram\n"), std::string::npos);
  EXPECT_FALSE(test::port_open(k_metrics_port));  // not on IPv4's loopback
}

}  // namespace
