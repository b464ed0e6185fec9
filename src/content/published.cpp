/*
 * Converts a result's text columns into the site model's values, the overload chosen by the
 * member's type; SQL null empties an optional.
 */
#include "content/published.hpp"

#include <charconv>

namespace content {

std::int32_t read_int(const pg::Result& r, int row, int column) {
  std::int32_t value = 0;
  const std::string_view text = r.value(row, column);
  // Text that is no number, or beyond 32 bits, leaves the 0 set above.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

void read_value(const pg::Result& r, int row, int column, std::string& out) {
  out = r.value(row, column);
}

void read_value(const pg::Result& r, int row, int column, Text& out) {
  if (r.is_null(row, column))
    out.reset();
  else
    out = r.value(row, column);
}

void read_value(const pg::Result& r, int row, int column, When& out) {
  if (r.is_null(row, column)) {
    out.reset();
    return;
  }
  const std::string text(r.value(row, column));
  out = day_from_pg_text(text);
  // Without this, an unreadable date would pass for a null one.
  if (!out) throw Failure("the database sent a date in a form not expected: " + text);
}

// PostgreSQL sends booleans as "t" or "f"; null stays distinct from false.
void read_value(const pg::Result& r, int row, int column, std::optional<bool>& out) {
  if (r.is_null(row, column))
    out.reset();
  else
    out = r.value(row, column) == "t";
}

}  // namespace content
