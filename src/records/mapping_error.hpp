#pragma once

#include <string>
#include <string_view>

#include "pg/error.hpp"

namespace records {

// A result row that does not fit its record: the failing column's position (zero-based, as decimal text) and
// the cause. It fails the whole result.
class MappingError : public pg::Error {
 public:
  MappingError(std::string_view record, std::string_view field, int column, std::string cause);

  const std::string& column() const { return column_; }
  const std::string& cause() const { return cause_; }

 private:
  std::string column_;
  std::string cause_;
};

}  // namespace records
