#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content/site.hpp"
#include "text/ascii.hpp"

namespace content {

// Something wrong with a site file, where it is and which field: printed as FILE:LINE:COLUMN: path: message.
struct Problem {
  Mark at;
  std::string path;  // e.g. "projects[2].texts.fr.title"; empty for the file as a whole
  std::string message;
};

using text::ascii_lower;

// The path of a list's element: "projects[2]".
std::string element(std::string_view list, std::size_t index);

// Levenshtein distance, in bytes.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate `name` was most likely meant to be, for a "did you mean": at most two edits away (letter case
// aside), and fewer than the candidate is long; empty when none is that near.
template <class Names>
std::string_view nearest(std::string_view name, const Names& candidates) {
  std::string_view best;
  std::size_t best_distance = 3;
  const std::string lower = ascii_lower(name);
  for (std::string_view candidate : candidates) {
    // The distance is at least the difference in length: a key of megabytes is compared with none.
    const std::size_t longer = std::max(lower.size(), candidate.size());
    if (longer - std::min(lower.size(), candidate.size()) >= best_distance) continue;
    const std::size_t d = edit_distance(lower, ascii_lower(candidate));
    if (d < best_distance && d < candidate.size()) {
      best = candidate;
      best_distance = d;
    }
  }
  return best;
}

// A count as the owner reads it: "3,161,204".
std::string grouped(std::uint64_t n);

// The most problems format_problems() shows: past a few hundred, the file is not the one meant or one
// mistake repeats, and the first ones say which.
inline constexpr std::size_t k_problems_shown = 500;

// Where a problem is, as its line begins: FILE:LINE:COLUMN: path, without the place when it came from
// elsewhere (line 0) and without the path for the file as a whole.
std::string format_place(const std::string& file, Mark at, std::string_view path);

// The first `shown` problems in the order of the file, one per line, each line ending in "\n", then
// how many more there are.
std::string format_problems(const std::string& file, std::vector<Problem> problems,
                            std::size_t shown = k_problems_shown);

}  // namespace content
