#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/date.hpp"

namespace content {

// A date as PostgreSQL holds it: a calendar day (astronomical years, as the API writes them) or one of the
// two infinities.
struct Day {
  records::Date date{};
  int infinite = 0;  // +1 for infinity, -1 for -infinity

  friend bool operator==(const Day&, const Day&) = default;
};

// A date of the site file: YYYY-MM-DD, or YYYY-MM and YYYY for the first day (as JSON Resume writes them); a
// year outside 0..9999 with its sign and at least four digits; "infinity" or "-infinity". Otherwise nullopt,
// with the reason in `why`.
std::optional<Day> parse_day(std::string_view text, std::string& why);

// The site file's form: always the whole date.
std::string day_text(const Day& day);

// PostgreSQL's ISO form, which it reads and (with DateStyle ISO) writes: "0001-01-01 BC" for year 0.
std::string day_pg_text(const Day& day);
std::optional<Day> day_from_pg_text(std::string_view text);

}  // namespace content
