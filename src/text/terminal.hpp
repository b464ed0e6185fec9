#pragma once

#include <string>
#include <string_view>

namespace text {

// `s` safe to print on a terminal: control characters other than line feed and tab (ESC, CR, DEL, the C1
// range) and the bidirectional controls that reorder what follows them (U+202E and its kin) are written
// as escapes ("\x1b", "\u202e"), and so is a byte that is not UTF-8; everything else as it is. What an
// input file holds then cannot move the cursor, recolour the terminal or reverse a line it is printed on.
std::string for_terminal(std::string_view s);

}  // namespace text
