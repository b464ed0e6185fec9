#include "text/terminal.hpp"

#include <cstdio>

#include "text/utf8.hpp"

namespace text {

namespace {

bool reorders(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string for_terminal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char escape[12];
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    const auto c = next_code_point(s, pos);
    if (!c) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(s[pos++]));
      out += escape;
    } else if ((*c < 0x20 && *c != '\n' && *c != '\t') || *c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(*c));
      out += escape;
    } else if ((*c >= 0x80 && *c <= 0x9F) || reorders(*c)) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(*c));
      out += escape;
    } else {
      out.append(s, start, pos - start);
    }
  }
  return out;
}

}  // namespace text
