/*
 * Checks that for_terminal keeps ordinary text, newlines and tabs, and turns control characters,
 * direction controls and invalid bytes into visible escapes.
 */
#include "text/terminal.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ForTerminal, EscapesWhatWouldActOnTheTerminal) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The C1 literal is split because \x takes every hex digit after it, so 31 would join \x9B. The
  // nul case passes its length, 8, or the string would end at \0.
  const Case cases[] = {
      {"plain, é, 日本語, العربية", "plain, é, 日本語, العربية"},
      {"lines\nand\ttabs", "lines\nand\ttabs"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"over\rwrite", "over\\x0dwrite"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xC2\x9B"
       "31m",
       "c1 \\u009b31m"},                            // CSI as one C1 character
      {"\xE2\x80\xAEreversed", "\\u202ereversed"},  // RIGHT-TO-LEFT OVERRIDE
      {"\xE2\x81\xA6isolate\xE2\x81\xA9", "\\u2066isolate\\u2069"},
      {"\xE2\x80\x8Fmark", "\\u200fmark"},
      {"bad \xFF byte", "bad \\xff byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(text::for_terminal(c.in), c.out);
  }
}

}  // namespace
