/*
 * Builds one readable message from a failed mapping's parts, leaving out the parentheses when the
 * field name is empty.
 */
#include "records/mapping_error.hpp"

namespace records {

namespace {
std::string describe(std::string_view record, std::string_view field, int column, std::string_view cause) {
  std::string text = "mapping column " + std::to_string(column);
  if (!field.empty()) text.append(" (").append(field).append(")");
  return text.append(" of ").append(record).append(": ").append(cause);
}
}  // namespace

// The base is initialised first, so describe() reads cause before cause_ moves from it.
MappingError::MappingError(std::string_view record, std::string_view field, int column, std::string cause)
    : pg::Error(describe(record, field, column, cause), Kind::failed),
      column_(std::to_string(column)),
      cause_(std::move(cause)) {}

}  // namespace records
