#pragma once

#include <exception>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/line_index.hpp"
#include "content/problem.hpp"
#include "content/read.hpp"

// What the reader must know of a site file's text before it walks it: the bytes that are not UTF-8, and
// what a pass over the parser's events finds past the bounds of ReadLimits.
namespace content {

// yaml-cpp reads from a stream: this one reads the text where it is, without a copy.
class TextBuffer : public std::streambuf {
 public:
  explicit TextBuffer(std::string_view text) {
    char* begin = const_cast<char*>(text.data());  // only ever read
    setg(begin, begin, begin + text.size());
  }
};

// The text with each byte that is not UTF-8, and each raw control character (U+0000 to U+001F but tab and
// line ends, U+007F), read as "_" (a character plain everywhere in YAML, where "?" is an indicator in a
// flow), so that the rest of the file is still checked; and where each run of them begins. A control
// character is refused rather than read: yaml-cpp would take some of them for part of an escape the file
// never wrote ("x", NUL, "n" as "x\n"). A CR that ends a line alone is read as a line feed.
struct Utf8Cleaned {
  std::string clean;                 // empty when nothing needed cleaning
  std::vector<std::size_t> invalid;  // the runs' first bytes, in order
  // The raw control characters' positions and values, in order.
  std::vector<std::pair<std::size_t, unsigned char>> controls;
};
Utf8Cleaned clean_utf8(std::string_view text);

// A problem for each run of `invalid` and each line's first control character, under the path of the value
// it falls in (`spots`: where each value begins and its path); runs on one line within one value are one
// problem, so a line of binary noise is one.
void report_invalid_utf8(const Utf8Cleaned& cleaned, std::vector<std::pair<std::size_t, std::string>> spots,
                         const LineIndex& lines, std::vector<Problem>& problems);

// What the survey found: the problem that stops the reader, a second document, or a syntax error past the
// first document (which loading, reading the first only, does not meet).
struct Findings {
  std::optional<Problem> refused;
  std::optional<Problem> second_document;
  std::exception_ptr past_first;
};

// A pass over the parser's events, beside the loading, that stops at what the reader must not walk:
// nesting past the limit, aliases that stand for too much once copied or for a value they stand inside, and
// the first value of a second document.
Findings survey(std::string_view source, const ReadLimits& limits, const LineIndex& lines);

// Whether the text may hold what the survey stops: an anchor, a second document, or nesting near the bound.
// An over-estimate from one pass over the bytes, so that an ordinary file is parsed once, not twice.
bool may_need_survey(std::string_view text, const ReadLimits& limits);

}  // namespace content
