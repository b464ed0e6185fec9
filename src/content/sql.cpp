/*
 * Runs SQL text on a blocking connection and turns an unexpected result status into a thrown
 * Failure. select builds its statement and passes it to exec, which looks at the thread's stop
 * flag before sending, so an interruption takes effect between statements, not inside one.
 */
#include "content/sql.hpp"

#include "pg/error_text.hpp"

namespace content {

namespace {

thread_local const volatile std::sig_atomic_t* t_stop = nullptr;

}  // namespace

StopWhen::StopWhen(const volatile std::sig_atomic_t* flag) {
  t_stop = flag;
}

StopWhen::~StopWhen() {
  // Clears the flag and does not restore an earlier one: a nested StopWhen would end the outer
  // watch.
  t_stop = nullptr;
}

void stop_if_asked() {
  if (t_stop && *t_stop) throw Failure("interrupted");
}

Failure failure(PGconn* db, const PGresult* r, const std::string& where) {
  std::string message(pg::error_field(r, PG_DIAG_MESSAGE_PRIMARY));
  if (message.empty()) message = pg::libpq_message(db);
  if (const std::string_view detail = pg::error_field(r, PG_DIAG_MESSAGE_DETAIL); !detail.empty())
    message.append(" (").append(detail).append(")");
  if (pg::error_field(r, PG_DIAG_SQLSTATE) == "42501")
    message +=
        "; publish connects as a role that may write the content tables, such as their owner "
        "(the service's role may only read them)";
  return Failure(where.empty() ? message : where + ": " + message);
}

pg::Result exec(PGconn* db, const std::string& sql, ExecStatusType expected, const std::string& where) {
  stop_if_asked();
  pg::Result r(PQexec(db, sql.c_str()));
  if (PQresultStatus(r.get()) != expected) throw failure(db, r.get(), where);
  return r;
}

// The three strings become SQL text without quoting, so they must be the program's own
// identifiers.
pg::Result select(PGconn* db, const std::string& columns, const std::string& table,
                  const std::string& order) {
  return exec(db, "SELECT " + columns + " FROM public." + table + " ORDER BY " + order, PGRES_TUPLES_OK);
}

}  // namespace content
