#pragma once

#include <string>
#include <string_view>

namespace text {

// `s` with A-Z made a-z and every other byte as it is: for names that are ASCII by definition (schemes,
// hosts, language tags, keywords).
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace text
