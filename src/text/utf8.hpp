#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace text {

bool is_valid_utf8(std::string_view s);

// The code point starting at s[pos], advancing pos past it; nullopt (pos unchanged) for a byte
// sequence that is not well-formed UTF-8 (overlong forms and surrogates included).
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos);

}  // namespace text
