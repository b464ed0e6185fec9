#pragma once

#include <string>
#include <vector>

#include "content/site.hpp"

namespace content {

// Something wrong with a site file, where it is and which field: printed as FILE:LINE:COLUMN: path: message.
struct Problem {
  Mark at;
  std::string path;  // e.g. "projects[2].texts.fr.title"; empty for the file as a whole
  std::string message;
};

// The problems in the order of the file, one per line, each line ending in "\n".
std::string format_problems(const std::string& file, std::vector<Problem> problems);

}  // namespace content
