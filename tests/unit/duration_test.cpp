/*
 * Runs text::parse_duration over a table of strings and compares each result with the expected
 * milliseconds, or with nullopt for refused input. A number with no unit counts as seconds.
 */
#include "text/duration.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Duration, ReadsAWholeNumberAndAUnit) {
  using std::chrono::milliseconds;
  struct Case {
    std::string text;
    std::optional<milliseconds> value;
  };
  // One day is the last length read: 86400s passes, while 86401s and 1441min (86,460 s) do not.
  const Case cases[] = {
      {"10s", milliseconds(10'000)},
      {"500ms", milliseconds(500)},
      {"2min", milliseconds(120'000)},
      {"0", milliseconds(0)},
      {"30", milliseconds(30'000)},
      {"86400s", milliseconds(86'400'000)},
      {"86401s", std::nullopt},
      {"1441min", std::nullopt},
      {"99999999999999999999s", std::nullopt},
      {"", std::nullopt},
      {"s", std::nullopt},
      {"-1s", std::nullopt},
      {"1.5s", std::nullopt},
      {"10 s", std::nullopt},
      {" 10s", std::nullopt},
      {"10S", std::nullopt},
      {"10h", std::nullopt},
      {"ten", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text::parse_duration(c.text), c.value);
  }
}

}  // namespace
