#pragma once

#include <cstddef>
#include <cstdint>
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
  bool readable = true;  // false when the text is no site at all (not YAML, refused, not a mapping): empty
};

// What the reader takes on before it reads a value. A site file nests five levels deep; aliases may share
// a list of tags between projects, but copies of copies (a few KB that stand for gigabytes) are refused
// before they are walked.
struct ReadLimits {
  std::size_t depth = 64;                   // lists and mappings inside each other
  std::uint64_t alias_values = 100'000;     // values the aliases of a file repeat, in all
  std::uint64_t alias_bytes = 16ull << 20;  // and the bytes of their texts
};

// Reads a site file. Every problem of the text itself is reported, each where it stands; the site holds
// whatever could be read. Checks across entries (duplicates, references) are check()'s.
ReadResult read_site(std::string_view text, const ReadLimits& limits = {});

}  // namespace content
