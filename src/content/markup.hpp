#pragma once

#include <string>
#include <string_view>

namespace content {

// The first whole HTML tag of a known element in a text, as "<script>" or "</b>" (the name in lower case),
// or empty when there is none: "vector<int>" and "a < b" hold none. One pass over the text: a tag ends at
// the first > after its name, and a < before it ends the attempt.
std::string markup_tag(std::string_view text);

}  // namespace content
