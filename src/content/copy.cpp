/*
 * Builds a table's rows in memory as tab-separated lines and sends them in one COPY. row() must
 * precede a row's values, because it ends the line before and resets the separator. Each row's
 * origin is kept in step with its line, so a line number in a server error leads back to an entry.
 */
#include "content/copy.hpp"

#include <charconv>

#include "content/problem.hpp"
#include "pg/error_text.hpp"

namespace content {

void Copy::row(Mark at, std::string path) {
  if (!rows_.empty()) data_ += '\n';
  rows_.push_back({at, std::move(path)});
  first_ = true;
}

// Tabs and newlines delimit this format and a backslash starts an escape, so all are escaped: the
// two characters \N, sent bare, would arrive as NULL.
void Copy::put(const std::string& v) {
  auto& out = next();
  for (const char c : v) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
}

void Copy::send(PGconn* db, const std::string& file) const {
  stop_if_asked();
  pg::Result started(PQexec(db, ("COPY new_" + table_ + " (" + columns_ + ") FROM STDIN").c_str()));
  if (PQresultStatus(started.get()) != PGRES_COPY_IN) throw failure(db, started.get());
  std::string data = data_;
  if (!rows_.empty()) data += '\n';
  if (PQputCopyData(db, data.data(), static_cast<int>(data.size())) != 1 || PQputCopyEnd(db, nullptr) != 1)
    throw failure(db, nullptr);
  std::optional<Failure> failed;
  // Results are drained to the null even after a failure, since libpq accepts no new command
  // before that; the first failure is kept and thrown afterwards.
  while (PGresult* raw = PQgetResult(db)) {
    pg::Result r(raw);
    if (PQresultStatus(raw) != PGRES_COMMAND_OK && !failed) {
      // The rows are staged in a table of the same shape; the message names the table they are for.
      std::string message = failure(db, raw, where(raw, file)).what();
      const std::string staged = "\"new_" + table_ + "\"";
      if (const auto at = message.find(staged); at != std::string::npos)
        message.replace(at, staged.size(), "\"" + table_ + "\"");
      failed.emplace(message);
    }
  }
  if (failed) throw *failed;
}

// The entry of the row that COPY names in its error context ("COPY new_project_tags, line 21: …").
std::string Copy::where(const PGresult* r, const std::string& file) const {
  const std::string_view context = pg::error_field(r, PG_DIAG_CONTEXT);
  const std::string copy = "COPY new_" + table_ + ", line ";
  std::size_t line = 0;
  if (const auto found = context.find(copy); found != std::string_view::npos)
    std::from_chars(context.data() + found + copy.size(), context.data() + context.size(), line);
  if (line == 0 || line > rows_.size()) return "publishing " + table_;
  return format_place(file, rows_[line - 1].at, rows_[line - 1].path) + " (table " + table_ + ")";
}

}  // namespace content
