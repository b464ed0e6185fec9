/*
 * Converts calendar days between the Day value, signed-year text such as -0043-03-15, and
 * PostgreSQL's date text such as 0044-03-15 BC. Day and the signed form count year 0 as 1 BC; only
 * the two PostgreSQL functions shift by one for the BC suffix. A nonzero `infinite` marks an
 * infinity by its sign, and the date is then ignored. parse_day checks the calendar and the range,
 * while day_from_pg_text checks only the layout.
 */
#include "content/day.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace content {

namespace {

// Holds for years of 0 and below too, since a negative multiple of 4 also leaves remainder 0.
bool is_leap(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// `month` must be 1 to 12, as it indexes the table.
unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// PostgreSQL's dates run from 4714-11-24 BC (year -4713) to 5874897-12-31.
bool in_range(std::int64_t year, unsigned month, unsigned day) {
  if (year < -4713 || year > 5874897) return false;
  // Only the first year is cut short; the last one runs to its end and needs no such test.
  if (year == -4713) return month > 11 || (month == 11 && day >= 24);
  return true;
}

// Digits only, all of them; nullopt for none or too many.
std::optional<std::int64_t> digits(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first non-digit and accepts a minus, so both need their own
  // test.
  if (ec != std::errc() || end != text.data() + text.size() || text.front() == '+' || text.front() == '-')
    return std::nullopt;
  return value;
}

}  // namespace

// `why` has meaning only when the result is nullopt: a successful parse can leave text in it.
std::optional<Day> parse_day(std::string_view text, std::string& why) {
  if (text == "infinity") return Day{{}, 1};
  if (text == "-infinity") return Day{{}, -1};
  why = "not a date: write YYYY-MM-DD (or YYYY-MM, YYYY)";
  int sign = 0;
  // The sign goes first, so that the search for '-' finds the separator after the year.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    sign = text.front() == '+' ? 1 : -1;
    text.remove_prefix(1);
  }
  const auto year_end = text.find('-');
  const std::string_view year_text = text.substr(0, year_end);
  // More than four digits need a sign: +12024 passes, 12024 does not.
  if (year_text.size() < 4 || (sign == 0 && year_text.size() != 4)) return std::nullopt;
  const auto year = digits(year_text);
  if (!year) return std::nullopt;
  unsigned month = 1, day = 1;
  if (year_end != std::string_view::npos) {
    const std::string_view rest = text.substr(year_end + 1);
    const std::string_view month_text = rest.substr(0, rest.find('-'));
    const auto m = month_text.size() == 2 ? digits(month_text) : std::nullopt;
    if (!m) return std::nullopt;
    month = static_cast<unsigned>(*m);
    if (month_text.size() != rest.size()) {
      // The month is two digits here, so 3 skips it and its dash.
      const std::string_view day_text = rest.substr(3);
      const auto d = day_text.size() == 2 ? digits(day_text) : std::nullopt;
      if (!d) return std::nullopt;
      day = static_cast<unsigned>(*d);
    }
  }
  const std::int64_t signed_year = sign < 0 ? -*year : *year;
  // The month is tested first because days_in_month relies on it.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(signed_year, month)) {
    why = "no such day in the calendar";
    return std::nullopt;
  }
  // Must precede the narrowing to 32 bits, which a ten-digit year could overflow.
  if (!in_range(signed_year, month, day)) {
    why = "outside the dates the database holds (-4713-11-24 to 5874897-12-31)";
    return std::nullopt;
  }
  return Day{{static_cast<std::int32_t>(signed_year), month, day}, 0};
}

std::string day_text(const Day& day) {
  if (day.infinite != 0) return day.infinite > 0 ? "infinity" : "-infinity";
  char buffer[records::max_date_text];
  return {buffer, records::format_date(buffer, day.date)};
}

std::string day_pg_text(const Day& day) {
  if (day.infinite != 0) return day.infinite > 0 ? "infinity" : "-infinity";
  const bool bc = day.date.year <= 0;
  // Year 0 gives 1 BC and -43 gives 44 BC.
  const long long year = bc ? 1 - static_cast<long long>(day.date.year) : day.date.year;
  char buffer[40];
  const int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u%s", year, day.date.month, day.date.day,
                              bc ? " BC" : "");
  return {buffer, static_cast<std::size_t>(n)};
}

std::optional<Day> day_from_pg_text(std::string_view text) {
  if (text == "infinity") return Day{{}, 1};
  if (text == "-infinity") return Day{{}, -1};
  bool bc = false;
  if (text.size() > 3 && text.substr(text.size() - 3) == " BC") {
    bc = true;
    text.remove_suffix(3);
  }
  const auto dash = text.find('-');
  // Exactly six characters from the dash on, as in -03-15, keep the fixed offsets below in bounds.
  if (dash == std::string_view::npos || text.size() != dash + 6) return std::nullopt;
  const auto year = digits(text.substr(0, dash));
  const auto month = digits(text.substr(dash + 1, 2));
  const auto day = digits(text.substr(dash + 4, 2));
  if (!year || !month || !day || text[dash + 3] != '-') return std::nullopt;
  const std::int64_t y = bc ? 1 - *year : *year;
  return Day{{static_cast<std::int32_t>(y), static_cast<unsigned>(*month), static_cast<unsigned>(*day)}, 0};
}

}  // namespace content
