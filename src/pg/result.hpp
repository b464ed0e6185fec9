#pragma once

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string_view>

namespace pg {

// The whole result of one statement, in binary format. Values are views into it.
class Result {
 public:
  Result() = default;
  explicit Result(PGresult* r) : r_(r) {}

  PGresult* get() const { return r_.get(); }
  explicit operator bool() const { return r_ != nullptr; }

  int rows() const { return PQntuples(r_.get()); }
  int columns() const { return PQnfields(r_.get()); }
  Oid type(int column) const { return PQftype(r_.get(), column); }
  bool is_null(int row, int column) const { return PQgetisnull(r_.get(), row, column) != 0; }
  std::string_view value(int row, int column) const {
    return {PQgetvalue(r_.get(), row, column), static_cast<std::size_t>(PQgetlength(r_.get(), row, column))};
  }

 private:
  struct Clear {
    void operator()(PGresult* r) const { PQclear(r); }
  };
  std::unique_ptr<PGresult, Clear> r_;
};

// Type OIDs the row mappers accept (from the server's pg_type catalogue; stable across versions).
namespace oid {
inline constexpr Oid bool_ = 16;
inline constexpr Oid name = 19;
inline constexpr Oid int4 = 23;
inline constexpr Oid text = 25;
inline constexpr Oid bpchar = 1042;
inline constexpr Oid varchar = 1043;
inline constexpr Oid date = 1082;
}  // namespace oid

}  // namespace pg
