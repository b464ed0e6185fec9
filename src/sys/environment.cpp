/*
 * Looks a variable up with getenv and returns its own copy; one set to nothing gives an empty
 * string, not nullopt.
 */
#include "sys/environment.hpp"

#include <cstdlib>

#include "text/utf8.hpp"

namespace sys {

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace sys
