#include "text/quoted.hpp"

#include <charconv>
#include <cstdint>
#include <iterator>

#include "text/utf8.hpp"

namespace text {
namespace {

// Characters that would be invisible or move the text around when the body is shown: controls (Cc),
// line and paragraph separators (Zl, Zp) and format characters (Cf). Unassigned code points and
// private use are left alone.
bool is_unprintable(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range ranges[] = {
      {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
  };
  for (const Range& r : ranges) {
    if (c < r.first) return false;
    if (c <= r.last) return true;
  }
  return false;
}

void append_hex_escape(std::string& out, char32_t c) {
  char digits[8];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), static_cast<std::uint32_t>(c), 16).ptr;
  out += "\\u{";
  out.append(digits, end);
  out += '}';
}

}  // namespace

std::string quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (std::size_t pos = 0; pos < value.size();) {
    const std::size_t start = pos;
    const auto decoded = text::next_code_point(value, pos);
    // Not expected (callers check first); a stray byte is shown as itself.
    const char32_t cp = decoded ? *decoded : static_cast<unsigned char>(value[pos++]);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (is_unprintable(cp)) {
          append_hex_escape(out, cp);
        } else {
          out.append(value.substr(start, pos - start));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace text
