#include "content/problem.hpp"

#include <algorithm>
#include <span>

namespace content {

std::string element(std::string_view list, std::size_t index) {
  std::string path(list);
  path += '[';
  path += std::to_string(index);
  path += ']';
  return path;
}

std::string grouped(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string format_problems(const std::string& file, std::vector<Problem> problems, std::size_t shown) {
  std::stable_sort(problems.begin(), problems.end(), [](const Problem& a, const Problem& b) {
    return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
  });
  std::string out;
  for (const Problem& p : std::span(problems).first(std::min(shown, problems.size()))) {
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
  if (problems.size() > shown) out += file + ": … and " + grouped(problems.size() - shown) + " more\n";
  return out;
}

}  // namespace content
