#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace text {

// A duration as a setting writes it: a whole number with a unit, "500ms", "10s", "2min", or a number
// alone for seconds ("0", "30"). Nothing else: no sign, no fraction, no space; nullopt then, and for a
// value past a day.
std::optional<std::chrono::milliseconds> parse_duration(std::string_view text);

}  // namespace text
