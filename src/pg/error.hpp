#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace pg {

// Why a request step could not complete. Carries what the failure report prints: the step's source
// location (set by the query call site) and a full rendering of the cause.
class Error : public std::runtime_error {
 public:
  enum class Kind {
    unavailable,  // no pool connection within the acquire timeout: the service is overloaded or cut off
    failed,       // anything else: a database error, a broken connection, a row that does not fit
  };

  explicit Error(const std::string& debug, Kind kind = Kind::failed)
      : std::runtime_error(debug), kind_(kind) {}

  Kind kind() const { return kind_; }
  const std::source_location& where() const { return where_; }
  void set_where(std::source_location where) { where_ = where; }

 private:
  Kind kind_;
  std::source_location where_{};
};

// No connection came before the deadline: one still being opened, or one given back by another request.
inline Error timed_out() {
  return Error("pool timed out while waiting for an open connection", Error::Kind::unavailable);
}

}  // namespace pg
