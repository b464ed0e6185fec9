#include "sys/report.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> lines;
void keep(std::string_view line) {
  lines.emplace_back(line);
}

Clock::time_point now_is{};
Clock::time_point test_clock() {
  return now_is;
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lines.clear();
    previous_ = sys::set_report_sink(&keep);
    sys::set_report_clock(&test_clock);
    // Far from every other test's reports, so that no kind is held from before.
    now_is += std::chrono::hours(1);
    sys::flush_reports();
    lines.clear();
  }
  void TearDown() override {
    sys::set_report_sink(previous_);
    sys::set_report_clock(nullptr);
  }
  static void pass(std::chrono::milliseconds ms) { now_is += ms; }

  sys::ReportSink previous_ = nullptr;
};

// A storm of one kind is its first event in full, then one line a second with the count of the rest;
// another kind meanwhile is written in full at once, and a kind quiet for a second is new again.
TEST_F(ReportTest, AStormIsItsFirstLineThenOneCountASecond) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 1000; ++i) {
    sys::report(sys::Severity::err, "503 pool timed out",
                "GET /tags answered 503: number " + std::to_string(i));
    if (i == 500)
      sys::report(sys::Severity::warning, "503 overloaded", "GET /info/1 answered 503: overloaded");
    pass(1ms);  // 1,000 events over a second
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "<3>vitae: GET /tags answered 503: number 0\n");
  EXPECT_EQ(lines[1], "<4>vitae: GET /info/1 answered 503: overloaded\n");
  lines.clear();

  sys::flush_reports();  // the storm's first second is over
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "<3>vitae: 999 more in the past second: 503 pool timed out\n");
  lines.clear();

  // It goes on: the next event opens the next second, counted by the event after it.
  sys::report(sys::Severity::err, "503 pool timed out", "GET /tags answered 503: going on");
  pass(1s);
  sys::report(sys::Severity::err, "503 pool timed out", "GET /tags answered 503: still going");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "<3>vitae: 1 more in the past second: 503 pool timed out\n");
  lines.clear();
  pass(1s);
  sys::flush_reports();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "<3>vitae: 1 more in the past second: 503 pool timed out\n");
  lines.clear();

  pass(1s);
  sys::flush_reports();  // a quiet second: nothing to count, and the kind is forgotten
  EXPECT_TRUE(lines.empty());
  sys::report(sys::Severity::err, "503 pool timed out", "GET /tags answered 503: again");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "<3>vitae: GET /tags answered 503: again\n");
}

TEST_F(ReportTest, ALineStaysOneLine) {
  sys::report(sys::Severity::err, "kind", "GET /a\r\nInjected: yes\x7f\tend");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "<3>vitae: GET /a  Injected: yes  end\n");
}

}  // namespace
