#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace text {

// The offset of the first byte that does not begin a well-formed UTF-8 sequence (overlong forms,
// surrogates and code points past U+10FFFF are ill-formed), or npos when the whole text is well-formed.
std::size_t invalid_utf8_at(std::string_view s);

inline bool is_valid_utf8(std::string_view s) {
  return invalid_utf8_at(s) == std::string_view::npos;
}

// The code point starting at s[pos], advancing pos past it; nullopt (pos unchanged) for a byte
// sequence that is not well-formed UTF-8 (overlong forms and surrogates included).
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos);

}  // namespace text
