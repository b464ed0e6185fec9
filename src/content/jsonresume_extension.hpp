#pragma once

#include <boost/describe/members.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/json_document.hpp"
#include "content/jsonresume_format.hpp"
#include "content/line_index.hpp"
#include "content/site.hpp"

// What a site holds that JSON Resume has no place for, or that its fields would not give back as it is:
// to-jsonresume writes it into a member "vitae" of the entry it belongs to (basics, work[i], education[i],
// projects[i], skills[i], languages[i]; meta for the skills of no category), under the site file's own keys,
// and from-jsonresume reads it back. JSON Resume lets every entry carry members of its own, and the tools
// that do not know this one pass it by.
namespace content {

inline constexpr std::string_view k_extension = "vitae";

struct Conversion;

// The url_name that a `languages` entry's member gives, if any: the site's name for that language, which the
// files of --lang name.
std::optional<std::string> extension_url_name(const JsonValue* language);

// One file as its members are read: its language, its value tree (the format's check passed the members
// by), and where its errors and warnings go.
struct ExtensionFile {
  std::string_view url_name;
  const JsonValue* root;
  const LineIndex* lines;
  FormatCheck* found;
};

// Puts what the members of the files say over their conversion: ids, fields, texts (or their absence in a
// language), skills with their icons, and the skills of no category that no project names. What the site
// holds once comes from the first file's members; every file's are checked. A value of a kind the member
// never holds is an error at its place, a key it never holds a warning.
void restore_extension(Conversion& conversion, const std::vector<ExtensionFile>& files);

// A field's value as the member holds it: a text, a date as the site file writes it, true or false; null for
// none.
boost::json::value extension_value(const std::string& v);
boost::json::value extension_value(const Text& v);
boost::json::value extension_value(const When& v);
boost::json::value extension_value(const std::optional<bool>& v);

// The fields of `actual` that `read_back` (what the JSON Resume fields give) does not hold as they are, by
// their site file keys.
template <class Fields>
void put_differences(boost::json::object& into, const Fields& actual, const Fields& read_back) {
  using Members = boost::describe::describe_members<Fields, boost::describe::mod_public>;
  boost::mp11::mp_for_each<Members>([&](auto d) {
    if (actual.*d.pointer != read_back.*d.pointer) into[d.name] = extension_value(actual.*d.pointer);
  });
}

}  // namespace content
