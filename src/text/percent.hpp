#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text {

// The value of a hexadecimal digit, or -1.
int hex_digit(char c);

// What a "%" not followed by two hexadecimal digits means: itself (a URL path, as clients send it), or a
// text that cannot be read (a connection URI).
enum class StrayPercent { keep, refuse };

// The bytes that %XX sequences stand for, and "+" as a space where a query string says so; nullopt when a
// stray "%" is refused. The result may be any bytes: whether they are UTF-8 is the caller's question.
std::optional<std::string> percent_decode(std::string_view text, StrayPercent stray,
                                          bool plus_is_space = false);

}  // namespace text
