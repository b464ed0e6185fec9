#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace test {

// What the public JSON Resume schema (1.0.0) would refuse in a document, one line each with the value's
// place ("work[0].startDate: ..."); empty for a valid one. Written from the format's documentation: the
// members of each object and their types, the dates' pattern, the "email", "uri" and "date" formats; the
// top level allows no member of its own, every object below it does (and their own members go unchecked).
std::vector<std::string> jsonresume_problems(std::string_view document);

}  // namespace test
