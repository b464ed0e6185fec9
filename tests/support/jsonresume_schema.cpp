/*
 * Checks a JSON Resume document against a flat table of rules, each pairing a member's path with
 * the kind of value it must hold. The document is parsed, then walked from the top: every member's
 * path is looked up, its value checked by kind, and objects and lists of objects lead back into
 * the same walk. Two paths travel together, one with "[]" for the lookup and one with real indexes
 * for the messages. Problems pile up in one list, so a bad value does not hide later ones.
 */
#include "support/jsonresume_schema.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <regex>

namespace test {

namespace {

namespace json = boost::json;

// The kinds from text to full_date are all JSON strings, differing only in the pattern applied;
// objects and texts are arrays, of objects and of plain strings.
enum class Kind { text, uri, email, date, full_date, object, objects, texts };

struct Rule {
  std::string_view path;  // the members' names from the top, "[]" for any item of a list
  Kind kind;
};

// clang-format off
constexpr Rule k_rules[] = {
    {"$schema", Kind::uri},
    {"basics", Kind::object},
    {"basics.name", Kind::text}, {"basics.label", Kind::text}, {"basics.image", Kind::text},
    {"basics.email", Kind::email}, {"basics.phone", Kind::text}, {"basics.url", Kind::uri},
    {"basics.summary", Kind::text}, {"basics.location", Kind::object},
    {"basics.location.address", Kind::text}, {"basics.location.postalCode", Kind::text},
    {"basics.location.city", Kind::text}, {"basics.location.countryCode", Kind::text},
    {"basics.location.region", Kind::text},
    {"basics.profiles", Kind::objects}, {"basics.profiles[].network", Kind::text},
    {"basics.profiles[].username", Kind::text}, {"basics.profiles[].url", Kind::uri},
    {"work", Kind::objects}, {"work[].name", Kind::text}, {"work[].location", Kind::text},
    {"work[].description", Kind::text}, {"work[].position", Kind::text}, {"work[].url", Kind::uri},
    {"work[].startDate", Kind::date}, {"work[].endDate", Kind::date}, {"work[].summary", Kind::text},
    {"work[].highlights", Kind::texts},
    {"volunteer", Kind::objects}, {"volunteer[].organization", Kind::text},
    {"volunteer[].position", Kind::text}, {"volunteer[].url", Kind::uri},
    {"volunteer[].startDate", Kind::date}, {"volunteer[].endDate", Kind::date},
    {"volunteer[].summary", Kind::text}, {"volunteer[].highlights", Kind::texts},
    {"education", Kind::objects}, {"education[].institution", Kind::text}, {"education[].url", Kind::uri},
    {"education[].area", Kind::text}, {"education[].studyType", Kind::text},
    {"education[].startDate", Kind::date}, {"education[].endDate", Kind::date},
    {"education[].score", Kind::text}, {"education[].courses", Kind::texts},
    {"awards", Kind::objects}, {"awards[].title", Kind::text}, {"awards[].date", Kind::date},
    {"awards[].awarder", Kind::text}, {"awards[].summary", Kind::text},
    {"certificates", Kind::objects}, {"certificates[].name", Kind::text},
    {"certificates[].date", Kind::full_date}, {"certificates[].url", Kind::uri},
    {"certificates[].issuer", Kind::text},
    {"publications", Kind::objects}, {"publications[].name", Kind::text},
    {"publications[].publisher", Kind::text}, {"publications[].releaseDate", Kind::date},
    {"publications[].url", Kind::uri}, {"publications[].summary", Kind::text},
    {"skills", Kind::objects}, {"skills[].name", Kind::text}, {"skills[].level", Kind::text},
    {"skills[].keywords", Kind::texts},
    {"languages", Kind::objects}, {"languages[].language", Kind::text}, {"languages[].fluency", Kind::text},
    {"interests", Kind::objects}, {"interests[].name", Kind::text}, {"interests[].keywords", Kind::texts},
    {"references", Kind::objects}, {"references[].name", Kind::text}, {"references[].reference", Kind::text},
    {"projects", Kind::objects}, {"projects[].name", Kind::text}, {"projects[].description", Kind::text},
    {"projects[].highlights", Kind::texts}, {"projects[].keywords", Kind::texts},
    {"projects[].startDate", Kind::date}, {"projects[].endDate", Kind::date}, {"projects[].url", Kind::uri},
    {"projects[].roles", Kind::texts}, {"projects[].entity", Kind::text}, {"projects[].type", Kind::text},
    {"meta", Kind::object}, {"meta.canonical", Kind::uri}, {"meta.version", Kind::text},
    {"meta.lastModified", Kind::text},
};
// clang-format on

// The schema's iso8601 definition, and the formats as JSON Schema validators read them.
const std::regex k_date("^([1-2][0-9]{3}-[0-1][0-9]-[0-3][0-9]|[1-2][0-9]{3}-[0-1][0-9]|[1-2][0-9]{3})$");
// Stricter than k_date: a year or a year and month alone fail, and the month must be 01 to 12.
// Month lengths are not considered, so 2023-02-31 matches.
const std::regex k_full_date("^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$");
// Each domain label has 1 to 63 characters (1 + 61 + 1) and neither starts nor ends with a hyphen.
// A dot is not required, so a@localhost matches.
const std::regex k_email(
    "^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
    "(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$");
const std::regex k_uri("^[A-Za-z][A-Za-z0-9+.-]*:([A-Za-z0-9._~:/?#\\[\\]@!$&'()*+,;=-]|%[0-9A-Fa-f]{2})*$");

// Paths must match exactly, with "[]" in place of an index. The pointer refers to the static
// table, so it stays valid.
const Rule* rule(const std::string& path) {
  for (const Rule& r : k_rules)
    if (r.path == path) return &r;
  return nullptr;
}

// Collects problems in the order the walk meets them; use a new one for each document, as nothing
// clears the list.
class Checker {
 public:
  std::vector<std::string> problems;

  // `rules` is the path used for lookup, `shown` the one reported. For the url of the third work
  // entry they arrive as "work[]" and "work[2]", so the rule sought is "work[].url" and a value of
  // 5 is reported as "work[2].url: a string, not 5".
  void object(const json::object& o, const std::string& rules, const std::string& shown) {
    // Only members that are present are visited, so a missing one is never a problem.
    for (const auto& [key, value] : o) {
      const std::string path = rules.empty() ? std::string(key) : rules + "." + std::string(key);
      const std::string at = shown.empty() ? std::string(key) : shown + "." + std::string(key);
      // An empty `rules` marks the top level, since nested calls pass a path from the table. Below
      // it, a member without a rule is skipped along with all it contains.
      if (const Rule* r = rule(path))
        check(value, *r, at);
      else if (rules.empty())
        problems.push_back(at + ": not a member of a JSON Resume document");
    }
  }

 private:
  void fail(const std::string& at, std::string_view expected, const json::value& v) {
    problems.push_back(at + ": " + std::string(expected) + ", not " + json::serialize(v));
  }

  // Without a pattern any string will do, even an empty one. The type is tested first because
  // get_string needs a string; a null value therefore fails here too.
  void string(const json::value& v, const std::regex* pattern, std::string_view what, const std::string& at) {
    if (!v.is_string())
      fail(at, "a string", v);
    else if (pattern && !std::regex_match(std::string(v.get_string()), *pattern))
      fail(at, what, v);
  }

  void check(const json::value& v, const Rule& r, const std::string& at) {
    const std::string path(r.path);
    switch (r.kind) {
      case Kind::text:
        return string(v, nullptr, "", at);
      case Kind::uri:
        return string(v, &k_uri, "a URI", at);
      case Kind::email:
        return string(v, &k_email, "an e-mail address", at);
      case Kind::date:
        return string(v, &k_date, "a date of the iso8601 definition", at);
      case Kind::full_date:
        return string(v, &k_full_date, "a full date", at);
      case Kind::object:
        if (!v.is_object()) return fail(at, "an object", v);
        return object(v.get_object(), path, at);
      // Both list kinds share the array test and the loop, and differ only in what an item must
      // be. An empty array passes, and a bad item is reported by its index without stopping the
      // rest.
      case Kind::objects:
      case Kind::texts:
        if (!v.is_array()) return fail(at, "an array", v);
        for (std::size_t i = 0; i < v.get_array().size(); ++i) {
          const json::value& item = v.get_array()[i];
          const std::string item_at = at + "[" + std::to_string(i) + "]";
          if (r.kind == Kind::texts)
            string(item, nullptr, "", item_at);
          else if (!item.is_object())
            fail(item_at, "an object", item);
          else
            object(item.get_object(), path + "[]", item_at);
        }
    }
  }
};

}  // namespace

std::vector<std::string> jsonresume_problems(std::string_view document) {
  json::error_code ec;
  // With an error code given, malformed input is reported through `ec` rather than thrown, and
  // becomes the single problem returned.
  const json::value v = json::parse(document, ec);
  if (ec) return {"not JSON: " + ec.message()};
  if (!v.is_object()) return {"not an object"};
  Checker c;
  // Both paths start empty, which is what makes unknown members count as problems at this level.
  c.object(v.get_object(), "", "");
  return c.problems;
}

}  // namespace test
