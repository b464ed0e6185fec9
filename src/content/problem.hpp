#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content/site.hpp"

namespace content {

// Something wrong with a site file, where it is and which field: printed as FILE:LINE:COLUMN: path: message.
struct Problem {
  Mark at;
  std::string path;  // e.g. "projects[2].texts.fr.title"; empty for the file as a whole
  std::string message;
};

// The path of a list's element: "projects[2]".
std::string element(std::string_view list, std::size_t index);

// A count as the owner reads it: "3,161,204".
std::string grouped(std::uint64_t n);

// The most problems format_problems() shows: past a few hundred, the file is not the one meant or one
// mistake repeats, and the first ones say which.
inline constexpr std::size_t k_problems_shown = 500;

// The first `shown` problems in the order of the file, one per line, each line ending in "\n", then
// how many more there are.
std::string format_problems(const std::string& file, std::vector<Problem> problems,
                            std::size_t shown = k_problems_shown);

}  // namespace content
