#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace std::string_view_literals;

TEST(InvalidUtf8At, FindsTheFirstIllFormedSequence) {
  constexpr auto npos = std::string_view::npos;
  struct Case {
    std::string_view text;
    std::size_t at;
  };
  const Case cases[] = {
      {""sv, npos},
      {"plain ASCII text longer than one word"sv, npos},
      {"caf\xC3\xA9"sv, npos},                        // é
      {"\xE2\x82\xAC and \xF0\x9F\x98\x80"sv, npos},  // € and an emoji
      {"\xF4\x8F\xBF\xBF"sv, npos},                   // U+10FFFF
      {"\xED\x9F\xBF"sv, npos},                       // U+D7FF, just below the surrogates
      {"\x7F\x00"sv, npos},
      {"abcdefgh\xFF"sv, 8},  // after a whole ASCII word
      {"abc\x80"sv, 3},       // stray continuation byte
      {"\xC3"sv, 0},          // truncated at the end
      {"\xE2\x82"sv, 0},
      {"\xC3x"sv, 0},             // lead byte without its continuation
      {"\xC0\xAF"sv, 0},          // overlong "/"
      {"\xE0\x80\xAF"sv, 0},      // overlong three-byte form
      {"\xF0\x80\x80\xAF"sv, 0},  // overlong four-byte form
      {"\xED\xA0\x80"sv, 0},      // surrogate U+D800
      {"\xF4\x90\x80\x80"sv, 0},  // past U+10FFFF
      {"\xF5\x80\x80\x80"sv, 0},
      {"ok \xE2\x82\xAC\xE2\x28\xA1"sv, 6},  // bad third byte after a good sequence
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(text::invalid_utf8_at(c.text), c.at);
  }
}

}  // namespace
