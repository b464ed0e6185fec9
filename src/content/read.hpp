#pragma once

#include <string_view>
#include <vector>

#include "content/problem.hpp"
#include "content/site.hpp"

namespace content {

// What from-jsonresume writes where JSON Resume has no value: the reader reports every value that begins
// with it, so that the owner fills them in before publishing.
inline constexpr std::string_view k_placeholder = "TODO: ";

struct ReadResult {
  Site site;
  std::vector<Problem> problems;  // the file's own: syntax, types, unknown or missing keys, dates, UTF-8
  std::vector<Problem> warnings;  // check's: the file may still be published
  bool readable = true;           // false when the text is not YAML at all: the site is then empty
};

// Reads a site file. Every problem of the text itself is reported, each where it stands; the site holds
// whatever could be read. Checks across entries (duplicates, references) are check()'s.
ReadResult read_site(std::string_view text);

}  // namespace content
