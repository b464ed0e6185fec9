#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace records {

// A calendar date; years are astronomical (1 BC is year 0).
struct Date {
  std::int32_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31

  friend bool operator==(const Date&, const Date&) = default;
};

// The years a Date carries; PostgreSQL's own range reaches further, and such dates are refused.
inline constexpr std::int32_t min_year = -262144;
inline constexpr std::int32_t max_year = 262143;

// PostgreSQL sends a date in binary as days since 2000-01-01, with INT32_MIN and INT32_MAX for -infinity and
// infinity.
inline constexpr std::int32_t pg_minus_infinity = INT32_MIN;
inline constexpr std::int32_t pg_infinity = INT32_MAX;

// The longest text format_date writes.
inline constexpr std::size_t max_date_text = 17;

// Writes the date as the API shows it, YYYY-MM-DD, where a year outside 0..9999 shows its sign and at least
// four digits ("+10000-01-01", "-0001-01-01") so that it cannot be read as one of them; returns the end.
char* format_date(char* out, const Date& date);

// The date `days` after 2000-01-01, or nothing for an infinite date or one outside min_year..max_year.
std::optional<Date> date_from_pg_days(std::int32_t days);

}  // namespace records
