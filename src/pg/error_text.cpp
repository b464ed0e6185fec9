/*
 * Renders libpq errors as text, with database_error() building its report from fields read through
 * error_field().
 */
#include "pg/error_text.hpp"

namespace pg {

std::string_view error_field(const PGresult* r, int code) {
  // A null `r` or a missing field reads as empty; otherwise the view points into `r` and dies with
  // it.
  const char* value = r ? PQresultErrorField(r, code) : nullptr;
  return value ? value : "";
}

std::string libpq_message(const PGconn* conn) {
  std::string message = PQerrorMessage(conn);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return message;
}

std::string database_error(const PGresult* r) {
  std::string out = "database error: SQLSTATE ";
  out += error_field(r, PG_DIAG_SQLSTATE);
  out += ": ";
  out += error_field(r, PG_DIAG_MESSAGE_PRIMARY);
  // Detail and hint are optional: an absent one adds no line.
  if (auto d = error_field(r, PG_DIAG_MESSAGE_DETAIL); !d.empty()) out.append("\n  detail: ").append(d);
  if (auto h = error_field(r, PG_DIAG_MESSAGE_HINT); !h.empty()) out.append("\n  hint: ").append(h);
  return out;
}

}  // namespace pg
