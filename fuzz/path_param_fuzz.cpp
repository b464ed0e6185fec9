// Path-parameter decoding: a segment is decoded or rejected, never more; a rejection's body is valid
// UTF-8 (it is sent as text/plain; charset=utf-8) and a decoded text is too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "http/path_param.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view segment(reinterpret_cast<const char*>(data), size);

  auto text = http::decode_text_param(segment, "lang");
  if (auto* value = std::get_if<std::string>(&text)) {
    if (!text::is_valid_utf8(*value) || *value != http::percent_decode(segment)) std::abort();
  } else if (!text::is_valid_utf8(std::get<http::Rejection>(text).body)) {
    std::abort();
  }

  auto number = http::decode_int_param(segment, "lang_id");
  if (auto* value = std::get_if<std::int32_t>(&number)) {
    // Whatever was accepted reads back as the same number.
    if (http::parse_int32(std::to_string(*value)) != *value) std::abort();
  } else if (!text::is_valid_utf8(std::get<http::Rejection>(number).body)) {
    std::abort();
  }
  return 0;
}
