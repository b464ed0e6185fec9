/*
 * Checks a parsed JSON value tree against a table of shapes and collects errors, warnings and what
 * a site has no place for. check_format starts a Checker at the root shape; its members() pairs
 * each key with a Field and value() acts on the field's type, going back into members() for nested
 * objects. The tree is changed on the way: a number becomes its text and a lone text becomes a
 * list of one, so code that reads the tree afterwards meets fewer kinds. The left-out entries
 * point into that same tree.
 */
#include "content/jsonresume_format.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <unordered_map>

#include "content/day.hpp"
#include "content/jsonresume_extension.hpp"
#include "text/quoted.hpp"

namespace content {

namespace {

// `member`: the tool's own (jsonresume_extension), which to-jsonresume writes and from-jsonresume reads
// back with the site's types; no JSON Resume value, and never left out.
enum class Type : std::uint8_t { text, date, texts, keywords, object, objects, member };

// Declared ahead because a Field points to a Shape while a Shape lists Fields.
struct Shape;

// One key an object may hold. `shape` must be set for the types object and objects, since
// Checker::value dereferences it without a test.
struct Field {
  std::string_view key;
  Type type;
  const Shape* shape = nullptr;    // of the object, or of each object of the list
  // When not empty, the value is still checked for errors, but the member is listed as left out
  // with this reason.
  std::string_view no_place = {};  // why a site has no place for it, when it has none
};

// The initializer_lists only refer to their arrays. These live as long as the Shape because each
// table below is initialised in place with braces; a list assigned later would dangle.
struct Shape {
  std::string_view called;                         // for "not a key of …"
  // Their order here, not the order in the file, is the order in which an entry's texts are
  // joined.
  std::initializer_list<std::string_view> titles;  // the keys an entry is known by, in the list left out
  std::initializer_list<Field> fields;
};

// Short names that keep the tables readable. The constant `text` does not hide the namespace in
// text::quoted, because a name before :: is looked up among namespaces, types and templates only.
constexpr auto text = Type::text, date = Type::date, texts = Type::texts, keywords = Type::keywords,
               object = Type::object, objects = Type::objects, member = Type::member;

// clang-format off
const Shape k_location{"a location", {}, {
    {"address", text}, {"postalCode", text}, {"city", text}, {"countryCode", text}, {"region", text}}};
// Known by up to three texts: network "Chat" and username "ann" without a url give "Chat, ann".
const Shape k_profile{"a profile", {"network", "username", "url"}, {
    {"network", text}, {"username", text}, {"url", text}}};
// `picture` and `company` are older names of `image` and `name`, still read.
const Shape k_basics{"basics", {}, {
    {"name", text}, {"label", text}, {"image", text}, {"picture", text}, {"email", text}, {"phone", text},
    {"url", text, nullptr, "the profile has no web address of its own"},
    {"summary", text},
    {"location", object, &k_location, "the profile has no address"},
    {"profiles", objects, &k_profile, "the profile has no links to other sites"}, {k_extension, member}}};
const Shape k_work{"a work entry", {"name", "company"}, {
    {"name", text}, {"company", text}, {"location", text},
    {"description", text, nullptr, "an experience has no description of the employer"},
    {"position", text}, {"url", text, nullptr, "an experience has no web address"},
    {"startDate", date}, {"endDate", date}, {"summary", text}, {"highlights", texts}, {k_extension, member}}};
// Without a k_extension field, so a "vitae" member in a volunteer entry is treated as any unknown
// key and listed as left out.
const Shape k_volunteer{"a volunteer entry", {"organization"}, {
    {"organization", text}, {"position", text},
    {"url", text, nullptr, "an experience has no web address"},
    {"startDate", date}, {"endDate", date}, {"summary", text}, {"highlights", texts}}};
const Shape k_education{"an education entry", {"institution"}, {
    {"institution", text}, {"url", text, nullptr, "an education entry has no web address"},
    {"area", text}, {"studyType", text}, {"startDate", date}, {"endDate", date},
    {"score", text, nullptr, "an education entry has no grade"}, {"courses", texts}, {k_extension, member}}};
// Awards have no place as a whole, yet their entries are still checked against this shape, so a
// malformed date in one is an error.
const Shape k_award{"an award", {"title", "date"}, {
    {"title", text}, {"date", date}, {"awarder", text}, {"summary", text}}};
const Shape k_certificate{"a certificate", {"name", "date"}, {
    {"name", text}, {"date", date}, {"url", text}, {"issuer", text}}};
const Shape k_publication{"a publication", {"name", "releaseDate"}, {
    {"name", text}, {"publisher", text}, {"releaseDate", date}, {"url", text}, {"summary", text}}};
const Shape k_skill{"a skill group", {"name"}, {
    {"name", text}, {"level", text, nullptr, "a category has no level"}, {"keywords", keywords},
    {k_extension, member}}};
const Shape k_language{"a language", {"language"}, {
    {"language", text}, {"fluency", text}, {k_extension, member}}};
// Here `keywords` is of type texts, not keywords as in a skill group: "Chess, Go" is read as one
// text with a warning, where a skill group would give an error.
const Shape k_interest{"an interest", {"name"}, {{"name", text}, {"keywords", texts}}};
const Shape k_reference{"a reference", {"name"}, {{"name", text}, {"reference", text}}};
const Shape k_project{"a project", {"name"}, {
    {"name", text}, {"description", text}, {"highlights", texts}, {"keywords", keywords},
    {"startDate", date}, {"endDate", date}, {"url", text},
    {"roles", texts, nullptr, "a project has no roles"},
    {"entity", text, nullptr, "a project has no affiliation"}, {"type", text}, {k_extension, member}}};
// Placed for its member; JSON Resume's own meta data has no place.
const Shape k_meta{"meta", {}, {
    {"canonical", text, nullptr, "the site has no place for a file's meta data"},
    {"version", text, nullptr, "the site has no place for a file's meta data"},
    {"lastModified", text, nullptr, "the site has no place for a file's meta data"},
    {k_extension, member}}};
// The root shape. unknown() recognises it by its address to word its message, so a copy of it
// would be reported as an ordinary object.
const Shape k_resume{"JSON Resume", {}, {
    {"$schema", text}, {"basics", object, &k_basics}, {"work", objects, &k_work},
    {"volunteer", objects, &k_volunteer}, {"education", objects, &k_education},
    {"awards", objects, &k_award, "the site has no awards"},
    {"certificates", objects, &k_certificate, "the site has no certificates"},
    {"publications", objects, &k_publication, "the site has no publications"},
    {"skills", objects, &k_skill}, {"languages", objects, &k_language},
    {"interests", objects, &k_interest},
    {"references", objects, &k_reference, "the site has no references"},
    {"projects", objects, &k_project},
    {"meta", object, &k_meta}}};
// clang-format on

std::string expected(Type type) {
  // Without a default case, a compiler that warns about unhandled enum values can point here when
  // a Type is added.
  switch (type) {
    case Type::text:
      return "a text (\"…\")";
    case Type::date:
      return "a date (\"2019-03-01\", \"2019-03\" or \"2019\")";
    case Type::texts:
      return "a list of texts ([\"…\", \"…\"])";
    case Type::keywords:
      return "a list of keywords ([\"…\", \"…\"])";
    case Type::object:
      return "an object ({…})";
    case Type::objects:
      return "a list of objects ([{…}, …])";
    case Type::member:
      return "an object ({…})";
  }
  return {};
}

// The root's path is empty, so its keys stand without a leading dot: "" and "basics" give
// "basics", then "name" gives "basics.name".
std::string child(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// The parts of a text that lists several keywords: "Python, Go" → Python, Go.
std::vector<std::string> listed(std::string_view text) {
  // Splits at commas and semicolons, trims spaces and drops empty parts: "C++; Go,, " gives "C++"
  // and "Go".
  std::vector<std::string> parts;
  while (!text.empty()) {
    // With no separator left, find_first_of returns npos, which min turns into the end of the
    // text.
    const std::size_t end = std::min(text.find_first_of(",;"), text.size());
    std::string_view part = text.substr(0, end);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) parts.emplace_back(part);
    // Skips the separator too. After the last part there is none, and remove_prefix past the end
    // would be undefined, hence the min.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return parts;
}

// Whether a text is a date as the format writes one: YYYY, YYYY-MM or YYYY-MM-DD.
bool date_form(std::string_view s) {
  const auto digits = [&](std::size_t from, std::size_t n) {
    return s.substr(from, n).size() == n &&
           s.substr(from, n).find_first_not_of("0123456789") == std::string_view::npos;
  };
  // The length is tested first, so the indexes and substr positions after it exist. Only the form
  // counts: "2019-3" fails by its length, while "2019-13" passes here and is left to parse_day.
  return (s.size() == 4 || s.size() == 7 || s.size() == 10) && digits(0, 4) &&
         (s.size() == 4 || (s[4] == '-' && digits(5, 2))) && (s.size() < 10 || (s[7] == '-' && digits(8, 2)));
}

// Walks the tree once, carrying the path for messages and `placed`, which is false inside anything
// already left out. It keeps references to the line index and the result, so both must outlive it.
class Checker {
 public:
  Checker(const LineIndex& lines, FormatCheck& out) : lines_(lines), out_(out) {}

  // The members of an object of `shape`; what it holds that a site has no place for is listed when the
  // object itself has one.
  void members(JsonValue& o, const Shape& shape, const std::string& path, bool placed) {
    // The keys are views into the members' own strings. They stay valid because the loop changes
    // values but never adds, removes or renames a member.
    Keys first;
    for (std::size_t i = 0; i < o.members.size(); ++i) {
      JsonValue::Member& m = o.members[i];
      const std::string at = child(path, m.key);
      // A repeated key gets its error and nothing more: its value is neither checked nor listed.
      if (given_twice(first, m, at)) continue;
      const auto field = std::find_if(shape.fields.begin(), shape.fields.end(),
                                      [&](const Field& f) { return f.key == m.key; });
      if (field == shape.fields.end()) {
        // An unknown key has no shape, so an object under it is shown as JSON instead of by its
        // titles.
        if (placed) left_out(m, at, unknown(shape, m.key), nullptr);
        continue;
      }
      // Below a field without a place, `placed` turns false, so an unknown key inside an award is
      // not listed beside the award itself. The value is checked before left_out runs, because
      // known_as looks for strings only: an award's date given as the number 2019 is a text by
      // then.
      value(m.value, *field, at, placed && field->no_place.empty());
      if (placed && !field->no_place.empty()) left_out(m, at, std::string(field->no_place), field->shape);
    }
  }

 private:
  // Each key's first place: an object may hold a million keys.
  using Keys = std::unordered_map<std::string_view, std::size_t>;

  bool given_twice(Keys& first, const JsonValue::Member& m, const std::string& at) {
    // try_emplace keeps the first entry, so a third occurrence also refers back to the first
    // place, not the second.
    const auto [it, added] = first.try_emplace(m.key, m.key_at);
    if (added) return false;
    const Mark before = lines_.at(it->second);
    error(m.key_at, at,
          "key given twice in one object (first at line " + std::to_string(before.line) + ", column " +
              std::to_string(before.column) + "): JSON leaves open which one counts; remove one");
    return true;
  }

  // The member's types are its reader's; a key given twice is as much in doubt there as anywhere.
  void keys_once(const JsonValue& v, const std::string& path) {
    // Goes through lists as well, so objects inside them are checked too; texts, numbers and the
    // like end the descent.
    if (v.kind == JsonValue::Kind::array)
      for (std::size_t i = 0; i < v.items.size(); ++i) keys_once(v.items[i], element(path, i));
    if (v.kind != JsonValue::Kind::object) return;
    Keys first;
    for (const JsonValue::Member& m : v.members) {
      const std::string at = child(path, m.key);
      if (!given_twice(first, m, at)) keys_once(m.value, at);
    }
  }

  // Takes the value by reference because it may rewrite it to the kind the field calls for.
  void value(JsonValue& v, const Field& f, const std::string& path, bool placed) {
    if (v.kind == JsonValue::Kind::null) return;  // as if not given
    switch (f.type) {
      case Type::text:
        scalar(v, path, placed);
        return;
      case Type::date:
        // The number 2019 first becomes the text "2019", with a warning, and is then checked as a
        // date. If scalar fails, its error is enough.
        if (scalar(v, path, placed)) day(v, path);
        return;
      case Type::texts:
      case Type::keywords:
        if (v.kind == JsonValue::Kind::array) {
          for (std::size_t i = 0; i < v.items.size(); ++i) {
            // Unlike a member that is null, a null inside a list is an error.
            if (v.items[i].kind == JsonValue::Kind::null)
              error(v.items[i].at, element(path, i), "expected " + expected(Type::text) + ", found null");
            else
              scalar(v.items[i], element(path, i), placed);
          }
        } else if (v.kind == JsonValue::Kind::string || v.kind == JsonValue::Kind::number) {
          const std::vector<std::string> parts = listed(v.text);
          // For keywords, "Python, Go" gives two parts and an error that proposes ["Python",
          // "Go"]. For texts such as highlights a comma is ordinary punctuation, so the text stays
          // whole.
          if (f.type == Type::keywords && parts.size() > 1) {
            std::string list;
            for (const std::string& p : parts) list += (list.empty() ? "" : ", ") + text::quoted(p);
            error(v.at, path,
                  "expected " + expected(f.type) + ", found " + described(v) +
                      ": each keyword names one skill; write [" + list + "]");
            return;
          }
          // Turns a number into a text before it is wrapped, so such a value gets two warnings:
          // one for the number, one for the missing list.
          scalar(v, path, placed);
          warning(v.at, path,
                  expected(f.type) + " in JSON Resume, not one text: read as a list of one, [" +
                      short_quoted(v.text) + "]");
          // The value is moved out before v is overwritten by the list that will hold it. List and
          // item share one place, so later messages about either point to the same spot.
          JsonValue item = std::move(v);
          v = JsonValue{JsonValue::Kind::array, item.at, {}, {}, {}};
          v.items.push_back(std::move(item));
        } else {
          mismatch(v, f.type, path);
        }
        return;
      case Type::object:
        if (v.kind == JsonValue::Kind::object)
          members(v, *f.shape, path, placed);
        else
          mismatch(v, f.type, path);
        return;
      case Type::member:
        // Only repeated keys are looked for here; the kinds of the values are not judged.
        keys_once(v, path);
        return;
      case Type::objects:
        if (v.kind != JsonValue::Kind::array) {
          mismatch(v, f.type, path);
          return;
        }
        for (std::size_t i = 0; i < v.items.size(); ++i) {
          // An item that is no object, null included, is an error named after the shape, such as
          // "expected a work entry ({…}), found null". The other items are still checked.
          JsonValue& item = v.items[i];
          if (item.kind == JsonValue::Kind::object)
            members(item, *f.shape, element(path, i), placed);
          else
            error(item.at, element(path, i),
                  "expected " + std::string(f.shape->called) + " ({…}), found " + described(item));
        }
        return;
    }
  }

  // A text, or a number read as its text; false (and an error) for anything else.
  bool scalar(JsonValue& v, const std::string& path, bool placed) {
    if (v.kind == JsonValue::Kind::number) {
      // The message is built before the kind changes, since described() would otherwise call the
      // value a text.
      warning(v.at, path, "a text in JSON Resume, not " + described(v) + ": read as " + text::quoted(v.text));
      v.kind = JsonValue::Kind::string;
      return true;
    }
    if (v.kind != JsonValue::Kind::string) {
      mismatch(v, Type::text, path);
      return false;
    }
    // The database stores no U+0000; left out, the text stays as it is.
    if (placed && v.text.find('\0') != std::string::npos) {
      error(v.at, path, "a text cannot hold the character U+0000 (\\u0000)");
      return false;
    }
    return true;
  }

  void day(const JsonValue& v, const std::string& path) {
    // An empty text counts as no date given, not as a malformed one.
    if (v.text.empty()) return;
    if (!date_form(v.text)) {
      error(v.at, path, "expected " + expected(Type::date) + ", found " + described(v));
      return;
    }
    // The form is checked before this, so an error from here concerns a well-formed date that
    // parse_day refuses, and `why` carries its reason.
    std::string why;
    if (!parse_day(v.text, why)) error(v.at, path, v.text + ": " + why);
  }

  void mismatch(const JsonValue& v, Type type, const std::string& path) {
    error(v.at, path, "expected " + expected(type) + ", found " + described(v));
  }

  static std::string unknown(const Shape& shape, std::string_view key) {
    std::vector<std::string_view> keys;
    for (const Field& f : shape.fields) keys.push_back(f.key);
    // Compared by address: only the root has sections, other shapes have keys.
    std::string why = &shape == &k_resume ? "not a section of JSON Resume"
                                          : "not a key of " + std::string(shape.called) + " in JSON Resume";
    if (const std::string_view near = nearest(key, keys); !near.empty())
      why.append(" (did you mean ").append(near).append("?)");
    return why;
  }

  // What an entry is known by: its title keys' texts, or else the whole entry as JSON.
  static std::string known_as(const JsonValue& v, const Shape* shape) {
    if (v.kind == JsonValue::Kind::string) return short_quoted(v.text);
    std::vector<std::string> parts;
    // A list of texts is shown as its texts joined by commas; one item of another kind sends the
    // whole list to the JSON form below.
    if (v.kind == JsonValue::Kind::array &&
        std::all_of(v.items.begin(), v.items.end(),
                    [](const JsonValue& i) { return i.kind == JsonValue::Kind::string; }))
      for (const JsonValue& i : v.items) parts.push_back(i.text);
    // The outer loop runs over the titles, so {"date": "2019", "title": "Best Paper"} in an award
    // reads "Best Paper, 2019". Of each title key only the first non-empty text is taken.
    if (v.kind == JsonValue::Kind::object && shape)
      for (std::string_view key : shape->titles)
        for (const JsonValue::Member& m : v.members)
          if (m.key == key && m.value.kind == JsonValue::Kind::string && !m.value.text.empty()) {
            parts.push_back(m.value.text);
            break;
          }
    // Reached by numbers, booleans, mixed lists and objects without a usable title.
    if (parts.empty()) return shortened(write_json(v, false));
    std::string joined;
    for (const std::string& p : parts) joined += (joined.empty() ? "" : ", ") + p;
    return short_quoted(joined);
  }

  // A member a site has no place for: each entry of a list of objects on its own, else the value whole.
  // Nothing is said of an empty one.
  void left_out(const JsonValue::Member& m, const std::string& path, const std::string& why,
                const Shape* shape) {
    const JsonValue& v = m.value;
    // One item that is no object makes the list count as a single value, reported at its key. An
    // empty list is excluded because all_of is true for it.
    const bool entries = v.kind == JsonValue::Kind::array && !v.items.empty() &&
                         std::all_of(v.items.begin(), v.items.end(),
                                     [](const JsonValue& i) { return i.kind == JsonValue::Kind::object; });
    if (entries) {
      // Each entry is listed at its own place in the file, even an empty object: [{}] gives one
      // entry. The stored pointers refer into the checked tree.
      for (std::size_t i = 0; i < v.items.size(); ++i)
        out_.left_out.push_back(
            {element(path, i), known_as(v.items[i], shape), why, lines_.at(v.items[i].at), &v.items[i]});
      return;
    }
    const bool empty = v.kind == JsonValue::Kind::null ||
                       (v.kind == JsonValue::Kind::string && v.text.empty()) ||
                       (v.kind == JsonValue::Kind::array && v.items.empty()) ||
                       (v.kind == JsonValue::Kind::object && v.members.empty());
    if (!empty) out_.left_out.push_back({path, known_as(v, shape), why, lines_.at(m.key_at), &v});
  }

  // `at` is a position in the file's text; the line index turns it into the place that is
  // reported.
  void error(std::size_t at, const std::string& path, std::string message) {
    out_.errors.push_back({lines_.at(at), path, std::move(message)});
  }

  void warning(std::size_t at, const std::string& path, const std::string& message) {
    out_.warnings.push_back({lines_.at(at), path, "warning: " + message});
  }

  const LineIndex& lines_;
  FormatCheck& out_;
};

}  // namespace

// Limits a text to 80 bytes, not characters; the ellipsis comes on top.
std::string shortened(std::string_view text) {
  constexpr std::size_t k_most = 80;
  if (text.size() <= k_most) return std::string(text);
  // text[end] is the first byte dropped. While it is a UTF-8 continuation byte (10xxxxxx), the cut
  // moves back, so no character is split: with a two-byte character at bytes 79 and 80, the cut
  // moves from 80 to 79 and the character goes whole.
  std::size_t end = k_most;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  out += "…";
  return out;
}

// Shortens before quoting, so the cut cannot fall inside what quoting adds.
std::string short_quoted(std::string_view text) {
  return text::quoted(shortened(text));
}

// Words a value for the end of a message, after "found". Lists and objects are named by kind only,
// which keeps messages short.
std::string described(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::null:
      return "null";
    case JsonValue::Kind::boolean:
      return v.text;
    case JsonValue::Kind::number:
      return "the number " + v.text;
    case JsonValue::Kind::string:
      return "the text " + short_quoted(v.text);
    case JsonValue::Kind::array:
      return "a list";
    case JsonValue::Kind::object:
      return "an object";
  }
  return {};
}

// Changes `root` in place. The caller must keep the tree alive and unaltered for as long as it
// uses the pointers in left_out.
FormatCheck check_format(JsonValue& root, const LineIndex& lines) {
  FormatCheck out;
  if (root.kind != JsonValue::Kind::object) {
    // Nothing can be matched against the root shape, so this is the sole finding; its path is
    // empty because it concerns the whole file.
    out.errors.push_back({lines.at(root.at), "", "expected an object ({…}): a JSON Resume file holds one"});
    return out;
  }
  Checker(lines, out).members(root, k_resume, "", true);
  return out;
}

}  // namespace content
