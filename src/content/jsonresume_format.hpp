#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "content/json_document.hpp"
#include "content/line_index.hpp"
#include "content/problem.hpp"

// The JSON Resume format (jsonresume.org, schema 1.0.0, and the older keys still found in files) as
// from-jsonresume reads it: what type each value is, and which values a site has no place for.
namespace content {

// A value a site has no place for, entry by entry: an award, a profile, a work entry's url.
struct LeftOut {
  std::string path;  // "awards[1]", "work[0].url"
  std::string what;  // how the owner knows it: its title or text, quoted, or the value as JSON; short
  std::string why;
  Mark at;
  const JsonValue* value;
};

struct FormatCheck {
  std::vector<Problem> errors;
  std::vector<Problem> warnings;  // each message begins with "warning: "
  std::vector<LeftOut> left_out;  // in the order of the file
};

// Checks every value of a JSON Resume document against the format's types. A value that converts without
// doubt is converted in place, with a warning: a number where a text belongs becomes that text as written,
// a text where a list of texts belongs a list of one (but for keywords holding a comma, which become
// skills' names: one or several?). Anything else of the wrong type is an error, and so is a key given twice
// or a date the format does not allow. A key the format does not know is left out, with the nearest known
// one when it looks like a typing mistake. The `vitae` member of an entry is passed by, but for keys given
// twice in it: restore_extension reads it.
FormatCheck check_format(JsonValue& root, const LineIndex& lines);

// A text for a message: at most 80 bytes, cut between characters ("…" after), and quoted.
std::string shortened(std::string_view text);
std::string short_quoted(std::string_view text);

// What a value is, for "found …": null, true, the number 42, the text "…", a list, an object.
std::string described(const JsonValue& v);

}  // namespace content
