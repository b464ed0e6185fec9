/*
 * Turns a raw path segment into a text or 32-bit integer parameter, or into the body of a refusal.
 * Both decoders first undo percent-encoding and check UTF-8, and a rejection from that step is
 * passed on unchanged. Nothing is kept between calls.
 */
#include "http/path_param.hpp"

#include <charconv>
#include <limits>

#include "text/percent.hpp"
#include "text/quoted.hpp"
#include "text/utf8.hpp"

namespace http {

std::string percent_decode(std::string_view raw) {
  // Dereferenced unchecked: this relies on the `keep` mode yielding a value for every input.
  return *text::percent_decode(raw, text::StrayPercent::keep);
}

std::optional<std::int32_t> parse_int32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Catches a lone sign as well as empty input.
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so that the minimum, which has no positive counterpart, fits.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 - (c - '0');
    // Checked at each digit, so `value` stays far inside 64 bits however long the input.
    if (value < std::numeric_limits<std::int32_t>::min()) return std::nullopt;
  }
  if (!negative) {
    // "2147483648" passes the loop as -2147483648 and is refused only here, once negated;
    // "-2147483648" skips this and is accepted.
    value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

namespace {

Rejection rejection(std::string_view why, std::string_view name) {
  std::string body = "Invalid URL: ";
  body.append(why).append(" in `").append(name) += '`';
  return Rejection{std::move(body)};
}

std::variant<std::string, Rejection> decode_utf8(std::string_view segment, std::string_view name) {
  std::string decoded = percent_decode(segment);
  // Checked after decoding, since escapes can produce bad bytes: "%FF" is plain ASCII until
  // decoded.
  if (!text::is_valid_utf8(decoded)) return rejection("Invalid UTF-8", name);
  return decoded;
}

}  // namespace

std::variant<std::string, Rejection> decode_text_param(std::string_view segment, std::string_view name) {
  auto decoded = decode_utf8(segment, name);
  // PostgreSQL's texts cannot hold U+0000: such a value matches no row, and sent, it would only fail in the
  // database and fill its log.
  if (const auto* text = std::get_if<std::string>(&decoded); text && text->find('\0') != std::string::npos)
    return rejection("NUL character", name);
  return decoded;
}

std::variant<std::int32_t, Rejection> decode_int_param(std::string_view segment, std::string_view name) {
  auto text = decode_utf8(segment, name);
  if (auto* rejection = std::get_if<Rejection>(&text)) return std::move(*rejection);
  const std::string& decoded = std::get<std::string>(text);
  if (auto value = parse_int32(decoded)) return *value;
  // Quotes the decoded text, not the segment as received.
  return Rejection{"Invalid URL: Cannot parse `" + text::quoted(decoded) + "` to a `int32`"};
}

}  // namespace http
