#include "http/path_param.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

// Integer parameters, from the raw segment to the value or the exact rejection body.
TEST(IntParam, ParsesStrictly) {
  // A case sets either value or rejection; the loop chooses its branch by value alone, and
  // rejection is null when a value is expected.
  struct Case {
    const char* segment;
    std::optional<std::int32_t> value;
    const char* rejection;
  };
  // Both int32 edges are tried from each side: 2147483647 and -2147483648 parse, one step further
  // does not. A single sign and leading zeros are accepted; spaces, a second sign, a fraction, an
  // exponent and a hex prefix are not.
  const Case cases[] = {
      {"-1", -1, nullptr},
      {"+1", 1, nullptr},
      {"007", 7, nullptr},
      {"-0", 0, nullptr},
      {"2147483647", 2147483647, nullptr},
      {"-2147483648", INT32_MIN, nullptr},
      {"%2B1", 1, nullptr},  // decoded before parsing
      {"2147483648", std::nullopt, "Invalid URL: Cannot parse `\"2147483648\"` to a `int32`"},
      {"-2147483649", std::nullopt, "Invalid URL: Cannot parse `\"-2147483649\"` to a `int32`"},
      {"99999999999999999999999", std::nullopt,
       "Invalid URL: Cannot parse `\"99999999999999999999999\"` to a `int32`"},
      {"1.0", std::nullopt, "Invalid URL: Cannot parse `\"1.0\"` to a `int32`"},
      {"1e3", std::nullopt, "Invalid URL: Cannot parse `\"1e3\"` to a `int32`"},
      {"0x10", std::nullopt, "Invalid URL: Cannot parse `\"0x10\"` to a `int32`"},
      {"%201", std::nullopt, "Invalid URL: Cannot parse `\" 1\"` to a `int32`"},
      {"1%20", std::nullopt, "Invalid URL: Cannot parse `\"1 \"` to a `int32`"},
      {"", std::nullopt, "Invalid URL: Cannot parse `\"\"` to a `int32`"},
      {"+", std::nullopt, "Invalid URL: Cannot parse `\"+\"` to a `int32`"},
      {"-", std::nullopt, "Invalid URL: Cannot parse `\"-\"` to a `int32`"},
      {"+-1", std::nullopt, "Invalid URL: Cannot parse `\"+-1\"` to a `int32`"},
      {"abc", std::nullopt, "Invalid URL: Cannot parse `\"abc\"` to a `int32`"},
      {"%41", std::nullopt, "Invalid URL: Cannot parse `\"A\"` to a `int32`"},
      {"%FF", std::nullopt, "Invalid URL: Invalid UTF-8 in `lang_id`"},  // the UTF-8 check comes first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segment);
    const auto result = http::decode_int_param(c.segment, "lang_id");
    if (c.value) {
      // ASSERT rather than EXPECT, because std::get on the other alternative would throw.
      ASSERT_TRUE(std::holds_alternative<std::int32_t>(result));
      EXPECT_EQ(std::get<std::int32_t>(result), *c.value);
    } else {
      ASSERT_TRUE(std::holds_alternative<http::Rejection>(result));
      EXPECT_EQ(std::get<http::Rejection>(result).body, c.rejection);
    }
  }
}

// The quoted value in a rejection body: escapes, \u{...} for what would not show, the rest as it came.
TEST(IntParam, QuotesTheDecodedValue) {
  // The expected text includes its surrounding double quotes, so the loop only adds the fixed
  // words around it.
  struct Case {
    const char* segment;
    const char* quoted;
  };
  // No segment here may parse as an integer, or there would be no rejection to look at. A percent
  // sign without two hex digits after it stays as it is: in %%41 the first one is kept and %41
  // becomes A, giving %A.
  const Case cases[] = {
      {"%22", R"("\"")"},
      {"%5C", R"("\\")"},
      {"a%09b", R"("a\tb")"},
      {"%0D%0A", R"("\r\n")"},
      {"%00", R"("\0")"},
      {"%01", R"("\u{1}")"},
      {"%1B", R"("\u{1b}")"},
      {"%7F", R"("\u{7f}")"},
      {"%C2%85", R"("\u{85}")"},           // C1 control
      {"%C2%AD", R"("\u{ad}")"},           // soft hyphen
      {"%E2%80%8B", R"("\u{200b}")"},      // zero-width space
      {"%E2%80%8F", R"("\u{200f}")"},      // right-to-left mark
      {"%E2%80%A8", R"("\u{2028}")"},      // line separator
      {"%E2%80%AE", R"("\u{202e}")"},      // right-to-left override
      {"%EF%BB%BF", R"("\u{feff}")"},      // byte order mark
      {"%F3%A0%80%81", R"("\u{e0001}")"},  // language tag
      {"%C3%A9t%C3%A9", "\"\xC3\xA9t\xC3\xA9\""},
      {"\xC3\xA9", "\"\xC3\xA9\""},  // raw UTF-8 in the target
      {"%E6%97%A5", "\"\xE6\x97\xA5\""},
      {"%F0%9F%98%80", "\"\xF0\x9F\x98\x80\""},
      {"%C2%A0", "\"\xC2\xA0\""},  // a space, if an unusual one
      {"a+b", R"("a+b")"},
      {"%", R"("%")"},
      {"%4", R"("%4")"},
      {"%G1", R"("%G1")"},
      {"%%41", R"("%A")"},
      {"1%", R"("1%")"},
      {"%'", R"("%'")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segment);
    const auto result = http::decode_int_param(c.segment, "lang_id");
    ASSERT_TRUE(std::holds_alternative<http::Rejection>(result));
    EXPECT_EQ(std::get<http::Rejection>(result).body,
              std::string("Invalid URL: Cannot parse `") + c.quoted + "` to a `int32`");
  }
}

TEST(TextParam, DecodesAndRefusesWhatNoTextHolds) {
  struct Case {
    const char* segment;
    std::optional<std::string> value;  // nullopt: rejected
    const char* why = "Invalid UTF-8";
  };
  const Case cases[] = {
      {"en", "en"},
      {"en%20GB", "en GB"},
      {"%2F", "/"},
      {"a+b", "a+b"},
      {"%2b", "+"},
      {"%c3%A9", "\xC3\xA9"},
      {"100%", "100%"},
      {"%F4%8F%BF%BF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last code point
      {"%FF", std::nullopt},
      {"%C3", std::nullopt},                   // cut short
      {"%E2%82", std::nullopt},                // cut short
      {"%C0%AF", std::nullopt},                // overlong "/"
      {"%ED%A0%80", std::nullopt},             // surrogate
      {"%F4%90%80%80", std::nullopt},          // past U+10FFFF
      {"%80", std::nullopt},                   // lone continuation byte
      {"a\xFF", std::nullopt},                 // raw invalid byte in the target
      {"%00", std::nullopt, "NUL character"},  // valid UTF-8, but no text of the database holds it
      {"en%00x", std::nullopt, "NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segment);
    const auto result = http::decode_text_param(c.segment, "lang");
    if (c.value) {
      ASSERT_TRUE(std::holds_alternative<std::string>(result));
      EXPECT_EQ(std::get<std::string>(result), *c.value);
    } else {
      ASSERT_TRUE(std::holds_alternative<http::Rejection>(result));
      EXPECT_EQ(std::get<http::Rejection>(result).body, "Invalid URL: " + std::string(c.why) + " in `lang`");
    }
  }
}

}  // namespace
