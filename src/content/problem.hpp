#pragma once

#include <cstddef>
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

// The problems in the order of the file, one per line, each line ending in "\n".
std::string format_problems(const std::string& file, std::vector<Problem> problems);

}  // namespace content
