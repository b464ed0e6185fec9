/*
 * Builds the text of problem reports, with small helpers for distances, paths and counts.
 * format_problems() sorts its own copy of the list and cuts it, then starts each line with
 * format_place() and has grouped() write the count left over. The functions share no state and can
 * be called in any order.
 */
#include "content/problem.hpp"

#include <algorithm>
#include <span>

namespace content {

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // A single row stands for the whole table: after pass i, row[j] is the distance from a's first i
  // bytes to b's first j.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, since the next column needs it as its diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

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
    // Counts the digits still to come: 3161204 gets commas at i = 1 and 4, while i > 0 keeps 161
    // from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string format_place(const std::string& file, Mark at, std::string_view path) {
  std::string out = file;
  if (at.line > 0) {
    out += ':';
    out += std::to_string(at.line);
    out += ':';
    out += std::to_string(at.column);
  }
  if (!path.empty()) {
    out += ": ";
    out += path;
  }
  return out;
}

std::string format_problems(const std::string& file, std::vector<Problem> problems, std::size_t shown) {
  std::stable_sort(problems.begin(), problems.end(), [](const Problem& a, const Problem& b) {
    return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
  });
  std::string out;
  for (const Problem& p : std::span(problems).first(std::min(shown, problems.size()))) {
    out += format_place(file, p.at, p.path);
    out += ": ";
    // One line each, whatever a message quotes of the file (a name may hold line breaks).
    for (const char c : p.message) {
      if (c == '\n')
        out += "\\n";
      else if (c == '\r')
        out += "\\r";
      else
        out += c;
    }
    out += '\n';
  }
  if (problems.size() > shown) out += file + ": … and " + grouped(problems.size() - shown) + " more\n";
  return out;
}

}  // namespace content
