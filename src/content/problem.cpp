#include "content/problem.hpp"

#include <algorithm>

namespace content {

std::string element(std::string_view list, std::size_t index) {
  std::string path(list);
  path += '[';
  path += std::to_string(index);
  path += ']';
  return path;
}

std::string format_problems(const std::string& file, std::vector<Problem> problems) {
  std::stable_sort(problems.begin(), problems.end(), [](const Problem& a, const Problem& b) {
    return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
  });
  std::string out;
  for (const Problem& p : problems) {
    out += file;
    if (p.at.line > 0) {
      out += ':';
      out += std::to_string(p.at.line);
      out += ':';
      out += std::to_string(p.at.column);
    }
    out += ": ";
    if (!p.path.empty()) {
      out += p.path;
      out += ": ";
    }
    out += p.message;
    out += '\n';
  }
  return out;
}

}  // namespace content
