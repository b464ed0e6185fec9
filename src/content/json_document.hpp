#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A JSON text as its writer wrote it, for a reader that names the place of every value: each value knows
// where it begins, an object keeps its members in their order and a key given twice twice (the reader
// decides what that means), a number keeps its text as written.
namespace content {

struct JsonValue {
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
  struct Member;

  Kind kind = Kind::null;
  std::size_t at = 0;  // the offset of its first byte in the text
  std::string text;    // a string's value; a number's text, "true" or "false" as written
  std::vector<JsonValue> items;
  std::vector<Member> members;
};

struct JsonValue::Member {
  std::string key;
  std::size_t key_at = 0;
  JsonValue value;
};

// What the reader takes on: every value costs a hundred bytes or so once read, so a file of a million
// zeros would take far more memory than its size.
struct JsonLimits {
  std::size_t depth = 64;          // lists and objects inside each other
  std::size_t values = 1'000'000;  // values and keys, in all
};

struct JsonRead {
  JsonValue root;
  std::string error;  // empty when the text is one JSON value; else what is wrong, at error_at
  std::size_t error_at = 0;
};

// The text's one value (after a byte order mark, which is no part of JSON: RFC 8259, 8.1), or the first
// mistake: a byte that is not UTF-8, a raw control character in a string, half of a surrogate pair,
// broken or cut-off JSON, anything after the value, or what goes past the limits.
JsonRead read_json(std::string_view text, const JsonLimits& limits = {});

// `v` as JSON text: indented by two spaces a level when `indent`, else on one line with a space after
// each comma and colon.
std::string write_json(const JsonValue& v, bool indent);

}  // namespace content
