#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace pg {

// Why a request step could not complete. Carries what the failure report prints: the step's source
// location (set by the query call site), a full rendering of the cause, and the database it concerns.
class Error : public std::runtime_error {
 public:
  enum class Kind {
    unavailable,  // no pool connection, or no answer, within the deadline: the service is overloaded or cut
                  // off
    failed,       // anything else: a database error, a broken connection, a row that does not fit
  };
  // Why an unavailable step ran out of time, as an operator would act on it.
  enum class Cause {
    none,
    unreachable,  // no connection could be opened: the database is down, cut off, or out of reach
    slots_full,   // the database refused a connection: its connection slots are taken
    statements,   // every connection ran a statement that did not finish in time (a lock, a slow query)
  };

  explicit Error(const std::string& debug, Kind kind = Kind::failed, Cause cause = Cause::none)
      : std::runtime_error(debug), kind_(kind), cause_(cause) {}

  Kind kind() const { return kind_; }
  Cause cause() const { return cause_; }
  const std::source_location& where() const { return where_; }
  void set_where(std::source_location where) { where_ = where; }
  const std::string& database() const { return database_; }
  void set_database(std::string database) { database_ = std::move(database); }
  // The database's own code for the error (SQLSTATE), empty when it did not come from the database.
  const std::string& sqlstate() const { return sqlstate_; }
  void set_sqlstate(std::string sqlstate) { sqlstate_ = std::move(sqlstate); }

 private:
  Kind kind_;
  Cause cause_;
  std::source_location where_{};
  std::string database_;
  std::string sqlstate_;
};

inline constexpr const char* k_pool_timed_out = "pool timed out while waiting for an open connection";

// No connection came before the deadline: one still being opened, or one given back by another request.
inline Error timed_out() {
  return Error(k_pool_timed_out, Error::Kind::unavailable);
}

}  // namespace pg
