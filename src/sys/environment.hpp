#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sys {

// Reads one environment variable; unset, or not valid UTF-8, is nullopt.
using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment's variable `name`, as a Lookup reads it.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace sys
