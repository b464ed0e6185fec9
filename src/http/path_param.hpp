#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace http {

// Why a path parameter was refused: the body of the 400 answer.
struct Rejection {
  std::string body;
};

// "%" and two hex digits become that byte; any other "%" and "+" stay as they are.
std::string percent_decode(std::string_view raw);

// Optional sign, then one or more ASCII digits, in range; nothing else.
std::optional<std::int32_t> parse_int32(std::string_view text);

// A matched path segment as its route's handler takes it, or the rejection; `name` is the
// parameter's name without the colon. A text one holding U+0000 is refused too: no text can match it.
std::variant<std::string, Rejection> decode_text_param(std::string_view segment, std::string_view name);
std::variant<std::int32_t, Rejection> decode_int_param(std::string_view segment, std::string_view name);

}  // namespace http
