/*
 * Turns PostgreSQL's day count into a calendar date by integer arithmetic alone, and writes dates
 * into the caller's buffer without a terminating NUL.
 */
#include "records/date.hpp"

#include <charconv>
#include <cstdlib>

namespace records {

namespace {

// Fills from the right, so 7 in width 2 gives "07"; digits beyond the width are lost.
char* put_digits(char* p, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) p[i] = static_cast<char>('0' + value % 10);
  return p + width;
}

}  // namespace

char* format_date(char* p, const Date& date) {
  if (date.year >= 0 && date.year <= 9999) {
    p = put_digits(p, static_cast<unsigned>(date.year), 4);
  } else {
    *p++ = date.year < 0 ? '-' : '+';
    // Widened first, because the magnitude of INT32_MIN does not fit 32 signed bits.
    const auto magnitude = static_cast<unsigned>(std::abs(std::int64_t{date.year}));
    p = magnitude < 10000 ? put_digits(p, magnitude, 4) : std::to_chars(p, p + 10, magnitude).ptr;
  }
  *p++ = '-';
  p = put_digits(p, date.month, 2);
  *p++ = '-';
  return put_digits(p, date.day, 2);
}

std::optional<Date> date_from_pg_days(std::int32_t days) {
  if (days == pg_infinity || days == pg_minus_infinity) return std::nullopt;

  // Civil date from a day count in 400-year eras, counted from 0000-03-01 so that the leap day ends a year.
  constexpr std::int64_t days_0000_03_01_to_2000_01_01 = 730425;
  const std::int64_t z = std::int64_t{days} + days_0000_03_01_to_2000_01_01;
  // Division truncates toward zero, so a negative z is shifted to round down: -1 gives era -1 and
  // day_of_era 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(z - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // March is month 0. For days = 0, day_of_year is 306 and this gives 10, so January 1, which
  // belongs to the next civil year: 1600 + 399 + 1 = 2000.
  const unsigned month_from_march = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
  const unsigned month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  const std::int64_t year = era * 400 + year_of_era + (month <= 2 ? 1 : 0);

  if (year < min_year || year > max_year) return std::nullopt;
  return Date{static_cast<std::int32_t>(year), month, day};
}

}  // namespace records
