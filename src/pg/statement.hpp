#pragma once

#include <array>
#include <cstdint>
#include <source_location>
#include <string_view>

#include "pg/result.hpp"

namespace pg {

// A fixed SQL text with $1, $2 parameters; handlers keep theirs as named constants.
struct Statement {
  std::string_view sql;
};

// A statement at its call site: the location is what a failure report names.
class Query {
 public:
  Query(const Statement& statement, std::source_location where = std::source_location::current())
      : statement_(&statement), where_(where) {}

  const Statement& statement() const { return *statement_; }
  const std::source_location& where() const { return where_; }

 private:
  const Statement* statement_;
  std::source_location where_;
};

// One bound parameter, sent in binary format: a 32-bit integer, or a text with its length, typed text. A
// text in text format would go as a C string and end at its first NUL; sent with its length, a NUL reaches
// the server, which refuses it as an invalid byte sequence.
class Param {
 public:
  Param(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    int_ = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
            static_cast<char>(u)};
  }
  // A null data pointer would be sent as SQL NULL: an empty view is the empty text.
  Param(std::string_view text) : text_(text.data() ? text : std::string_view("")), type_(oid::text) {}

  const char* data() const { return type_ == oid::int4 ? int_.data() : text_.data(); }
  int length() const { return static_cast<int>(type_ == oid::int4 ? int_.size() : text_.size()); }
  Oid type() const { return type_; }
  int format() const { return 1; }

 private:
  std::array<char, 4> int_{};
  std::string_view text_;
  Oid type_ = oid::int4;
};

}  // namespace pg
