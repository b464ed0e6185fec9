#pragma once

#include <source_location>
#include <string_view>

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

}  // namespace pg
