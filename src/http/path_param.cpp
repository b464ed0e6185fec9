#include "http/path_param.hpp"

#include "text/utf8.hpp"

#include <charconv>
#include <limits>

namespace http {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

std::string percent_decode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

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

std::optional<std::int32_t> parse_int32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so that the minimum, which has no positive counterpart, fits.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 - (c - '0');
    if (value < std::numeric_limits<std::int32_t>::min()) return std::nullopt;
  }
  if (!negative) {
    value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::variant<std::string, Rejection> decode_text_param(std::string_view segment, std::string_view name) {
  std::string decoded = percent_decode(segment);
  if (!text::is_valid_utf8(decoded)) {
    std::string body = "Invalid URL: Invalid UTF-8 in `";
    body.append(name);
    body += '`';
    return Rejection{std::move(body)};
  }
  return decoded;
}

std::variant<std::int32_t, Rejection> decode_int_param(std::string_view segment, std::string_view name) {
  auto text = decode_text_param(segment, name);
  if (auto* rejection = std::get_if<Rejection>(&text)) return std::move(*rejection);
  const std::string& decoded = std::get<std::string>(text);
  if (auto value = parse_int32(decoded)) return *value;
  return Rejection{"Invalid URL: Cannot parse `" + quoted(decoded) + "` to a `int32`"};
}

}  // namespace http
