#include <gtest/gtest.h>

#include <climits>

#include "records/date.hpp"

namespace {

TEST(DateFromPgDays, CountsFrom2000AcrossLeapDaysAndEras) {
  struct Case {
    std::int32_t days;
    records::Date date;
  };
  const Case cases[] = {
      {0, {2000, 1, 1}},
      {-1, {1999, 12, 31}},
      {59, {2000, 2, 29}},  // 2000 is a leap year (divisible by 400)
      {60, {2000, 3, 1}},
      {-36466, {1900, 2, 28}},  // 1900 is not (divisible by 100)
      {-36465, {1900, 3, 1}},
      {36584, {2100, 3, 1}},
      {-10957, {1970, 1, 1}},
      {-369928, {987, 3, 4}},
      {-730119, {1, 1, 1}},
      {-730120, {0, 12, 31}},  // 1 BC is year 0, a leap year
      {-730426, {0, 2, 29}},
      {-730850, {-1, 1, 1}},
      {-2451545, {-4713, 11, 24}},  // PostgreSQL's earliest date, Julian day 0
      {2921940, {10000, 1, 1}},
      {-96476615, {records::min_year, 1, 1}},
      {95015644, {records::max_year, 12, 31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    const auto date = records::date_from_pg_days(c.days);
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(date->year, c.date.year);
    EXPECT_EQ(date->month, c.date.month);
    EXPECT_EQ(date->day, c.date.day);
  }
}

TEST(DateFromPgDays, RefusesInfinitiesAndYearsOutOfRange) {
  const std::int32_t cases[] = {
      INT32_MAX,      // infinity
      INT32_MIN,      // -infinity
      -96476616,      // the day before min_year
      95015645,       // the day after max_year
      2145031948,     // PostgreSQL's latest date, 5874897-12-31
      INT32_MIN + 1,  // finite but far past
  };
  for (std::int32_t days : cases) {
    SCOPED_TRACE(days);
    EXPECT_FALSE(records::date_from_pg_days(days).has_value());
  }
}

}  // namespace
