#include "content/read.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <charconv>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <istream>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "content/line_index.hpp"
#include "content/survey.hpp"
#include "content/yaml_syntax.hpp"

namespace content {

namespace {

std::string child(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

template <class T>
inline constexpr bool is_required = std::is_same_v<T, std::string>;

class Reader {
 public:
  Reader(const LineIndex& lines, std::vector<Problem>& problems, bool record_spots)
      : lines_(lines), problems_(problems), record_spots_(record_spots) {}

  using OnValue = std::function<void(const YAML::Node& value, const std::string& path)>;
  struct Key {
    std::string_view name;
    OnValue read;
    bool required = false;
  };

  Mark mark(const YAML::Node& n) const { return lines_.at(n.Mark().pos); }
  // The key whose value is being read.
  Mark key_mark() const { return key_pos_ ? lines_.at(*key_pos_) : Mark{}; }

  // A value left empty has no place of its own (the parser puts it at the next token): its key stands for it.
  void problem(const YAML::Node& n, const std::string& path, std::string message) {
    problems_.push_back({n.IsNull() && key_pos_ ? lines_.at(*key_pos_) : mark(n), path, std::move(message)});
  }

  // Where each value of the file begins and its path, in the order of the file, when asked for: a byte
  // that is not UTF-8 is reported under the path of the value it falls in.
  const std::vector<std::pair<std::size_t, std::string>>& spots() const { return spots_; }

  // A mapping's keys to their readers; unknown and repeated keys are reported, and so are missing
  // required ones, at the mapping.
  void mapping(const YAML::Node& n, const std::string& path, const std::vector<Key>& keys) {
    if (!n.IsMap()) {
      problem(n, path,
              n.IsNull() ? "expected a mapping of keys, found nothing" : "expected a mapping of keys");
      return;
    }
    std::vector<bool> seen(keys.size());
    for (const auto& pair : n) {
      const YAML::Node& key = pair.first;
      if (!key.IsScalar()) {
        problem(key, path, "a key must be a plain name");
        continue;
      }
      const std::string& name = key.Scalar();
      const std::string at = child(path, name);
      const auto found = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return k.name == name; });
      if (found == keys.end()) {
        problem(key, at, "unknown key" + suggestion(name, keys));
        continue;
      }
      auto was_seen = seen[static_cast<std::size_t>(found - keys.begin())];
      if (was_seen) {
        problem(key, at, "key given twice");
        continue;
      }
      was_seen = true;
      if (record_spots_) spots_.emplace_back(key.Mark().pos, at);
      key_pos_ = key.Mark().pos;
      found->read(pair.second, at);
      key_pos_.reset();
    }
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i].required && !seen[i])
        problem(n, child(path, keys[i].name), "missing: this field is required");
  }

  // Each element of a list, with its 0-based index.
  template <class Each>
  void sequence(const YAML::Node& n, const std::string& path, Each each) {
    if (n.IsNull()) return;
    if (!n.IsSequence()) {
      problem(n, path, "expected a list");
      return;
    }
    std::size_t i = 0;
    for (const auto& item : n) {
      const std::string at = element(path, i);
      if (record_spots_) spots_.emplace_back(item.Mark().pos, at);
      each(item, at, i++);
    }
  }

  // Keys for each described member of `fields`, read by the member's type.
  template <class Fields>
  void add_fields(std::vector<Key>& keys, Fields& fields) {
    boost::mp11::mp_for_each<boost::describe::describe_members<Fields, boost::describe::mod_public>>(
        [&](auto d) {
          auto& member = fields.*d.pointer;
          using T = std::remove_reference_t<decltype(member)>;
          keys.push_back({d.name,
                          [this, &member](const YAML::Node& v, const std::string& p) { read(v, p, member); },
                          is_required<T>});
        });
  }

  // A value YAML read as nothing because it begins with "#" (`color: #E34F26` is a key and a comment): the
  // owner meant a text. Reported at the "#", with the quoting that keeps it.
  bool commented_out(const std::string& path) {
    if (!key_pos_) return false;
    // Only the characters from the key to the comment's end are looked at, each value's own: a file of one
    // long line costs no more than one of many.
    const std::string_view text = lines_.text();
    const auto blank = [&](std::size_t i) { return text[i] == ' ' || text[i] == '\t'; };
    const auto line_end = [&](std::size_t i) {
      return i >= text.size() || text[i] == '\n' || text[i] == '\r';
    };
    std::size_t p = *key_pos_;
    while (!line_end(p) && !(text[p] == ':' && !line_end(p + 1) && blank(p + 1))) ++p;
    if (line_end(p)) return false;
    ++p;
    while (!line_end(p) && blank(p)) ++p;
    // "# words" after an empty value is a comment the owner meant; "#E34F26" is not.
    if (line_end(p) || text[p] != '#' || line_end(p + 1) || blank(p + 1)) return false;
    std::size_t end = p;
    while (!line_end(end) && !blank(end)) ++end;
    const std::string value(text.substr(p, end - p));
    problems_.push_back({lines_.at(p), path,
                         "YAML reads " + value +
                             " as a comment, which leaves this empty: write it in quotes, \"" + value +
                             "\""});
    return true;
  }

  void read(const YAML::Node& n, const std::string& path, std::string& out) {
    if (n.IsNull()) {
      if (!commented_out(path)) problem(n, path, "required: give a value");
    } else {
      text(n, path, out);
    }
  }

  void read(const YAML::Node& n, const std::string& path, Text& out) {
    out.reset();
    if (n.IsNull()) {
      commented_out(path);
      return;
    }
    if (text(n, path, out.emplace())) return;
    out.reset();
  }

  void read(const YAML::Node& n, const std::string& path, When& out) {
    out.reset();
    if (n.IsNull()) return;
    std::string value;
    if (!text(n, path, value)) return;
    std::string why;
    out = parse_day(value, why);
    if (!out) problem(n, path, why);
  }

  void read(const YAML::Node& n, const std::string& path, std::optional<bool>& out) {
    out.reset();
    if (n.IsNull()) return;
    if (n.IsScalar() && (n.Scalar() == "true" || n.Scalar() == "false"))
      out = n.Scalar() == "true";
    else
      problem(n, path, "expected true or false");
  }

  std::optional<std::int32_t> integer(const YAML::Node& n, const std::string& path) {
    if (n.IsScalar()) {
      const std::string& s = n.Scalar();
      std::int32_t value = 0;
      const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
      if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return value;
    }
    problem(n, path, "expected a whole number from -2147483648 to 2147483647");
    return std::nullopt;
  }

  // A scalar's text, which the database must be able to store; false (and reported) when it is not text.
  bool text(const YAML::Node& n, const std::string& path, std::string& out) {
    if (!n.IsScalar()) {
      problem(n, path, n.IsNull() ? "expected a text" : "expected a text, not a list or mapping");
      return false;
    }
    out = n.Scalar();
    if (out.find('\0') != std::string::npos) problem(n, path, "a text cannot hold the character U+0000");
    if (out.starts_with(k_placeholder)) problem(n, path, "to fill in: " + out.substr(k_placeholder.size()));
    return true;
  }

 private:
  static std::string suggestion(std::string_view name, const std::vector<Key>& keys) {
    std::vector<std::string_view> names;
    for (const Key& k : keys) names.push_back(k.name);
    if (const std::string_view best = nearest(name, names); !best.empty())
      return " (did you mean " + std::string(best) + "?)";
    std::string known;
    for (std::string_view k : names) known += (known.empty() ? "" : ", ") + std::string(k);
    return " (known here: " + known + ")";
  }

  const LineIndex& lines_;
  std::vector<Problem>& problems_;
  std::vector<std::pair<std::size_t, std::string>> spots_;
  std::optional<std::size_t> key_pos_;  // of the key whose value is being read
  bool record_spots_;
};

class SiteReader {
 public:
  SiteReader(Reader& r, Site& site) : r_(r), site_(site) {}

  void root(const YAML::Node& n) {
    if (n.IsNull()) return;
    std::vector<Reader::Key> keys{
        {"languages",
         [&](auto& v, auto& p) { r_.sequence(v, p, [&](auto& n, auto& p, auto i) { language(n, p, i); }); }},
        {"profile", [&](auto& v, auto& p) { profile(v, p); }},
        {"education", [&](auto& v, auto& p) { list(v, p, site_.education); }},
        {"experience", [&](auto& v, auto& p) { list(v, p, site_.experience); }},
        {"projects", [&](auto& v, auto& p) { list(v, p, site_.projects); }},
        {"categories", [&](auto& v, auto& p) { list(v, p, site_.categories); }},
        {"skills",
         [&](auto& v, auto& p) {
           r_.sequence(v, p, [&](auto& n, auto& p, auto) { skill(n, p, site_.skills); });
         }},
    };
    r_.mapping(n, "", keys);
  }

 private:
  void language(const YAML::Node& n, const std::string& path, std::size_t index) {
    Language& l = site_.languages.emplace_back();
    r_.mapping(n, path, item_keys(l, n, static_cast<std::int32_t>(index + 1)));
  }

  void profile(const YAML::Node& n, const std::string& path) {
    Profile& p = site_.profile.emplace();
    p.at = r_.mark(n);
    if (n.IsNull()) return;  // a profile with nothing in it yet
    std::vector<Reader::Key> keys;
    r_.add_fields(keys, p.fields);
    keys.push_back(texts_key(p.texts));
    r_.mapping(n, path, keys);
  }

  template <class E>
  void list(const YAML::Node& n, const std::string& path, std::vector<E>& entries) {
    r_.sequence(n, path, [&](const YAML::Node& item, const std::string& at, std::size_t index) {
      E& e = entries.emplace_back();
      std::vector<Reader::Key> keys = item_keys(e, item, static_cast<std::int32_t>(index + 1));
      keys.push_back(texts_key(e.texts));
      if constexpr (std::is_same_v<E, Project>)
        keys.push_back({"tags", [&](auto& v, auto& p) { tags(v, p, e.tags); }});
      if constexpr (std::is_same_v<E, Category>)
        keys.push_back({"skills", [&](auto& v, auto& p) {
                          r_.sequence(v, p, [&](auto& n, auto& p, auto) { skill(n, p, e.skills); });
                        }});
      r_.mapping(item, at, keys);
    });
  }

  // Skills are numbered across the whole file, those of the categories first, so that a position is an id.
  void skill(const YAML::Node& n, const std::string& path, std::vector<Skill>& skills) {
    Skill& s = skills.emplace_back();
    std::vector<Reader::Key> keys = item_keys(s, n, ++skill_count_);
    keys.insert(keys.begin() + 1, {"key", [&](const YAML::Node& v, const std::string& p) {
                                     s.key_at = r_.mark(v);
                                     r_.read(v, p, s.key);
                                     if (s.key && s.key->empty()) {
                                       r_.problem(v, p, "a key is what tags call the skill: not empty");
                                       s.key.reset();
                                     }
                                   }});
    r_.mapping(n, path, keys);
  }

  void tags(const YAML::Node& n, const std::string& path, std::vector<Tag>& tags) {
    r_.sequence(n, path, [&](const YAML::Node& item, const std::string& at, std::size_t) {
      Tag t{{}, r_.mark(item)};
      if (item.IsNull())
        r_.problem(item, at, "a tag names a skill (its `key`, or else its `skill` name)");
      else if (r_.text(item, at, t.skill))
        tags.push_back(std::move(t));
    });
  }

  // An item of a list where `n` stands, numbered `id` unless it gives its own: the keys of its id and fields.
  template <class E>
  std::vector<Reader::Key> item_keys(E& e, const YAML::Node& n, std::int32_t id) {
    e.at = e.id_at = r_.mark(n);
    e.id = id;
    std::vector<Reader::Key> keys{id_key(e)};
    r_.add_fields(keys, e.fields);
    return keys;
  }

  template <class E>
  Reader::Key id_key(E& e) {
    return {"id", [&](const YAML::Node& v, const std::string& p) {
              if (auto id = r_.integer(v, p)) {
                e.id = *id;
                e.id_at = r_.mark(v);
                e.id_given = true;
              }
            }};
  }

  template <class Fields>
  Reader::Key texts_key(std::vector<Texts<Fields>>& texts) {
    return {"texts", [&](const YAML::Node& v, const std::string& path) {
              if (v.IsNull()) return;
              if (!v.IsMap()) {
                r_.problem(v, path, "expected a mapping from each language's url_name to its texts");
                return;
              }
              std::vector<Reader::Key> keys;
              // One key per language written; which languages exist is check()'s to say.
              keys.reserve(v.size());
              for (const auto& pair : v) {
                if (!pair.first.IsScalar()) continue;
                const std::string& url_name = pair.first.Scalar();
                if (std::any_of(keys.begin(), keys.end(), [&](auto& k) { return k.name == url_name; }))
                  continue;
                keys.push_back({url_name, [&, url_name](const YAML::Node& fields, const std::string& at) {
                                  Texts<Fields>& t = texts.emplace_back();
                                  t.url_name = url_name;
                                  // At its key: an empty or block value begins only on a later line.
                                  t.at = r_.key_mark();
                                  if (fields.IsNull()) return;  // a language's texts, all of them null
                                  std::vector<Reader::Key> field_keys;
                                  r_.add_fields(field_keys, t.fields);
                                  r_.mapping(fields, at, field_keys);
                                }});
              }
              r_.mapping(v, path, keys);
            }};
  }

  Reader& r_;
  Site& site_;
  std::int32_t skill_count_ = 0;
};

}  // namespace

ReadResult read_site(std::string_view text, const ReadLimits& limits) {
  ReadResult result;
  const Utf8Cleaned utf8 = clean_utf8(text);
  const std::string_view source = utf8.clean.empty() ? text : std::string_view(utf8.clean);
  const LineIndex lines(source);
  Reader reader(lines, result.problems, !utf8.clean.empty());
  try {
    // The first document is loaded while the survey runs: loading is safe (yaml-cpp keeps one copy of what
    // aliases name, and bounds its own recursion); walking what was loaded waits for the survey's word.
    std::future<Findings> surveyed;
    if (may_need_survey(source, limits))
      surveyed = std::async(std::launch::async, survey, source, std::cref(limits), std::cref(lines));
    YAML::Node document;
    std::exception_ptr load_error;
    try {
      TextBuffer buffer(source);
      std::istream in(&buffer);
      document = YAML::Load(in);
    } catch (const YAML::Exception&) {
      load_error = std::current_exception();
    }
    Findings found = surveyed.valid() ? surveyed.get() : Findings{};
    if (found.refused) {
      result.problems.push_back(std::move(*found.refused));
      result.readable = false;
    } else {
      if (load_error) std::rethrow_exception(load_error);
      if (found.past_first) std::rethrow_exception(found.past_first);
      SiteReader(reader, result.site).root(document);
      // A document that is a text or a list is no site at all: its one problem says so.
      if (!document.IsNull() && !document.IsMap()) result.readable = false;
      if (found.second_document) result.problems.push_back(std::move(*found.second_document));
    }
  } catch (const YAML::Exception& e) {
    result.problems.push_back(syntax_problem(e, lines));
    result.readable = false;
  }
  report_invalid_utf8(utf8, reader.spots(), lines, result.problems);
  return result;
}

}  // namespace content
