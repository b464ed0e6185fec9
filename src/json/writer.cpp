#include "json/writer.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace json::detail {

namespace {

// For each byte, the letter after the backslash of its escape ('u' for \u00xx), or 0 when copied as it is.
constexpr std::array<char, 256> escapes = [] {
  std::array<char, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// Whether any of the eight bytes at p is a control character, a quote or a backslash. It tells only
// whether, not where (a borrow may flag a later byte too): the byte loop finds it.
bool needs_escape(const char* p) {
  constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  const auto zero_in = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t control = (word - ones * 0x20) & ~word & highs;
  return (control | zero_in(word ^ (ones * '"')) | zero_in(word ^ (ones * '\\'))) != 0;
}

constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

void write_text(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* run = text.data();
  const char* const end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    // Text is mostly plain: step over eight bytes at a time while none needs an escape.
    while (end - p >= 8 && !needs_escape(p)) p += 8;
    if (p == end) break;
    const auto byte = static_cast<unsigned char>(*p);
    const char escape = escapes[byte];
    if (escape == 0) continue;
    out.append(run, p);
    if (escape == 'u') {
      const char sequence[] = {'\\', 'u', '0', '0', hex_digits[byte >> 4], hex_digits[byte & 0xF]};
      out.append(sequence, sizeof sequence);
    } else {
      const char sequence[] = {'\\', escape};
      out.append(sequence, sizeof sequence);
    }
    run = p + 1;
  }
  out.append(run, end);
  out.push_back('"');
}

void write_int(std::string& out, std::int32_t value) {
  char buffer[12];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void write_date(std::string& out, const records::Date& date) {
  char buffer[records::max_date_text + 2];
  buffer[0] = '"';
  char* p = records::format_date(buffer + 1, date);
  *p++ = '"';
  out.append(buffer, p);
}

}  // namespace json::detail
