// The site file's reader on any bytes: it ends, within the fuzzer's time and memory bounds, with problems
// that each stand at a place of the text (or line 0, the file as a whole), and the problems shown stay
// bounded however many there are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content/check.hpp"
#include "content/problem.hpp"
#include "content/read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const content::ReadResult r = content::read_and_check(text);
  // A CR alone ends a line as LF and CRLF do.
  std::size_t lines = 1;
  for (std::size_t i = 0; i < size; ++i)
    lines += text[i] == '\n' || (text[i] == '\r' && (i + 1 == size || text[i + 1] != '\n'));
  for (const content::Problem& p : r.problems)
    if (p.at.line < 0 || static_cast<std::size_t>(p.at.line) > lines || (p.at.line > 0 && p.at.column < 1) ||
        static_cast<std::size_t>(p.at.column) > size + 1)
      std::abort();
  std::size_t shown = 0;
  for (const char c : content::format_problems("f", r.problems)) shown += c == '\n';
  if (shown > content::k_problems_shown + 1) std::abort();
  return 0;
}
