#include "metrics/metrics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The value of one series as printed (name and labels), or -1 when it is not there.
double series(const std::string& exposition, const std::string& name) {
  const std::string at = "\n" + name + " ";
  const std::size_t found = ("\n" + exposition).find(at);
  if (found == std::string::npos) return -1;
  return std::stod(exposition.substr(found + at.size() - 1));
}

std::string bucket(const std::string& route, const char* le) {
  return "vitae_http_request_duration_seconds_bucket{route=\"" + route + "\",le=\"" + le + "\"}";
}

// Counts kept by threads that have ended, and by several at once, all reach the scrape.
TEST(Metrics, EveryThreadsCountsAreSummed) {
  metrics::enable();
  const std::size_t route = metrics::route("/summed/:id");
  EXPECT_EQ(metrics::route("/summed/:id"), route);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([route, t] {
      const auto protocol = t % 2 ? metrics::Protocol::http2 : metrics::Protocol::http11;
      for (int i = 0; i < 1000; ++i) metrics::request(route, protocol, 200, 1ms);
    });
  }
  for (auto& t : threads) t.join();
  metrics::request(route, metrics::Protocol::http10, 418, 1ms);
  const auto text = metrics::exposition();
  const std::string labels = "vitae_http_requests_total{route=\"/summed/:id\",protocol=";
  EXPECT_EQ(series(text, labels + "\"HTTP/1.1\",status=\"200\"}"), 2000) << text;
  EXPECT_EQ(series(text, labels + "\"HTTP/2\",status=\"200\"}"), 2000) << text;
  EXPECT_EQ(series(text, labels + "\"HTTP/1.0\",status=\"other\"}"), 1) << text;
  EXPECT_EQ(series(text, "vitae_http_request_duration_seconds_count{route=\"/summed/:id\"}"), 4001) << text;
  EXPECT_DOUBLE_EQ(series(text, "vitae_http_request_duration_seconds_sum{route=\"/summed/:id\"}"), 4.001);
}

// A bucket holds what took up to its bound, the bound included; buckets are cumulative.
TEST(Metrics, LatencyBucketsIncludeTheirBound) {
  metrics::enable();
  const std::size_t route = metrics::route("/bounds");
  struct Case {
    std::chrono::microseconds took;
    const char* first_le;  // the smallest bucket that must hold it
    const char* below;     // the bucket under it, which must not
  };
  const Case cases[] = {
      {500us, "0.0005", nullptr}, {501us, "0.001", "0.0005"}, {30s, "30", "10"}, {31s, "+Inf", "30"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_le);
    const auto before = metrics::exposition();
    metrics::request(route, metrics::Protocol::http11, 200, c.took);
    const auto after = metrics::exposition();
    const auto grew = [&](const char* le) {
      return std::max(0.0, series(after, bucket("/bounds", le))) -
             std::max(0.0, series(before, bucket("/bounds", le)));
    };
    EXPECT_EQ(grew(c.first_le), 1) << after;
    EXPECT_EQ(grew("+Inf"), 1);
    if (c.below) {
      EXPECT_EQ(grew(c.below), 0) << after;
    }
  }
}

}  // namespace
