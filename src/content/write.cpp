/*
 * Turns a Site into YAML text by appending to one string, with no tree in between. write_site
 * starts the string with the header and hands it to a Writer, which goes through the sections in a
 * fixed order. list() sets the indentation and the first-key flag for each element, and key() uses
 * both to place a name either right after the "- " or on a padded line. Names and texts pass
 * through yaml_scalar, which keeps a text plain only if plain_is_safe accepts it and escapes it in
 * double quotes otherwise.
 */
#include "content/write.hpp"

#include <algorithm>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cstdio>
#include <type_traits>

namespace content {

namespace {

// Floats such as .inf are not in the list, because plain_is_safe turns away a leading dot, plus or
// minus before it asks here.
bool is_reserved(std::string_view s) {
  // The words YAML 1.1 or 1.2 read as null, booleans or special floats, in any case.
  static constexpr std::string_view words[] = {"null", "~",  "true", "false", "yes",
                                               "no",   "on", "off",  "y",     "n"};
  std::string lower(s);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view w : words)
    if (lower == w) return true;
  return false;
}

// The UTF-8 of the characters YAML treats as line breaks or strips: U+0085, U+2028, U+2029, U+FEFF.
bool is_special_sequence(std::string_view s, std::size_t i) {
  // Past the end this gives 0, which matches no byte sought, so a sequence cut short is not taken
  // for a special one.
  const auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  return (at(0) == 0xC2 && at(1) == 0x85) ||
         (at(0) == 0xE2 && at(1) == 0x80 && (at(2) == 0xA8 || at(2) == 0xA9)) ||
         (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF);
}

bool plain_is_safe(std::string_view s, bool in_flow) {
  // An empty plain value would be read as null, outer spaces would be stripped, and a final colon
  // would make the text a key. The empty test must come first, as front() and back() need a
  // character.
  if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`.+").find(s.front()) != std::string_view::npos) return false;
  if (s.front() >= '0' && s.front() <= '9') return false;  // a number, a date, a time: never guessed at
  if (is_reserved(s)) return false;
  // A colon or # matters in block text only next to a space, so "a:b" and "C#" stay plain while
  // "a: b" and "a #b" are quoted.
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F || is_special_sequence(s, i)) return false;
    // Inside [ ] any indicator is kept out of plain text (the reader trips on "?" there, for one).
    if (in_flow &&
        std::string_view(",[]{}?:#&*!|>'\"%@`").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

std::string double_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      // Room for a backslash, x, two hex digits and the final NUL: 0x1B becomes \x1B.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else if (is_special_sequence(s, i)) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      out += c == 0xC2 ? "\\u0085" : c == 0xEF ? "\\uFEFF" : s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the rest of the sequence, less the byte the loop itself steps over. Only U+0085 has
      // 85 as its second byte and is two bytes long; the others are three.
      i += next == 0x85 ? 1 : 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

class Writer {
 public:
  Writer(std::string& out, const WriteOptions& options, const Site& site) : out_(out), options_(options) {
    for (const Language& l : site.languages) language_order_.push_back(l.fields.url_name);
  }

  void site(const Site& site) {
    list("languages", site.languages, [&](const Language& l) {
      id(l.id);
      fields(l.fields);
    });
    if (site.profile) {
      key(0, "profile");
      const std::size_t before = out_.size();
      out_ += '\n';
      indent_ = 2;
      fields(site.profile->fields);
      texts(site.profile->texts);
      // Nothing was written beneath the key, so the line break gives way to {}: a bare "profile:"
      // would be read as null, not as an empty mapping.
      if (out_.size() == before + 1) out_.replace(before, 1, " {}\n");
    }
    entries("education", site.education);
    entries("experience", site.experience);
    entries("projects", site.projects, [&](const Project& p) { tags(p.tags); });
    // The lambda reads indent_ while the category is being written, so the nested skills key lines
    // up with the category's other keys.
    entries("categories", site.categories, [&](const Category& c) { skills(c.skills, indent_); });
    skills(site.skills, 0);
  }

 private:
  // Each element as "  - " and its keys beneath, at `at` columns. A list may stand in an element of
  // another (a category's skills), which goes on at its own indent afterwards.
  template <class E, class Each>
  void list(std::string_view name, const std::vector<E>& items, Each each, int at = 0) {
    if (items.empty()) return;
    // At column 0 the dash stands at 2 and the keys at 4. Skills nested there have their key at 4,
    // dashes at 6 and keys at 8, so the outer 4 must be restored for what follows.
    const int outer = indent_;
    // Must run before indent_ changes: a nested list may be the first thing in its element, and
    // key() then sees at == indent_ and writes "- skills:" on one line.
    key(at, name);
    out_ += '\n';
    for (const E& item : items) {
      out_.append(static_cast<std::size_t>(at) + 2, ' ');
      out_ += "- ";
      first_ = true;
      indent_ = at + 4;
      each(item);
      // Still set when no key was written. Clearing it keeps the next key outside this element
      // from losing its padding.
      if (first_) {
        out_ += "{}\n";  // an entry with nothing to say
        first_ = false;
      }
    }
    indent_ = outer;
  }

  template <class E, class Extra = decltype([](const E&) {})>
  void entries(std::string_view name, const std::vector<E>& items, Extra extra = {}) {
    list(name, items, [&](const E& e) {
      id(e.id);
      fields(e.fields);
      texts(e.texts);
      extra(e);
    });
  }

  void skills(const std::vector<Skill>& skills, int at) {
    list(
        "skills", skills,
        [&](const Skill& s) {
          id(s.id);
          if (s.key) field(indent_, "key", *s.key);
          fields(s.fields);
        },
        at);
  }

  void id(std::int32_t id) {
    if (!options_.ids) return;
    key(indent_, "id");
    out_ += ' ';
    out_ += std::to_string(id);
    out_ += '\n';
  }

  // The key at the current entry's indentation; the first key of a list element follows its "- ".
  void key(int at, std::string_view name) {
    if (first_ && at == indent_)
      first_ = false;
    else
      out_.append(static_cast<std::size_t>(at), ' ');
    // Names are quoted by the same rule as values: a language key of no would otherwise be read as
    // false.
    out_ += yaml_scalar(name);
    out_ += ':';
  }

  template <class Fields>
  void fields(const Fields& f, int at = -1) {
    if (at < 0) at = indent_;
    // One default object for each Fields type, against which the members are compared.
    static const Fields defaults{};
    boost::mp11::mp_for_each<boost::describe::describe_members<Fields, boost::describe::mod_public>>(
        [&](auto d) {
          const auto& value = f.*d.pointer;
          // Strings are written even when empty, as "". Any other member must work like a
          // std::optional, since it is tested with ! and read with *.
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::string>) {
            field(at, d.name, value);
          } else {
            if (value == defaults.*d.pointer) return;
            // Reached only where the default is not null: for is_shown, whose default is true, an
            // empty value is written as null and a false one as false.
            if (!value) {
              key(at, d.name);
              out_ += " null\n";
            } else {
              field(at, d.name, *value);
            }
          }
        });
  }

  void field(int at, std::string_view name, const std::string& value) {
    key(at, name);
    out_ += ' ';
    out_ += yaml_scalar(value);
    out_ += '\n';
  }
  void field(int at, std::string_view name, const Day& value) {
    key(at, name);
    out_ += ' ';
    out_ += day_text(value);
    out_ += '\n';
  }
  // Never pass a string literal as the value: a pointer converts to bool in preference to
  // std::string, so this overload would be chosen and write true.
  void field(int at, std::string_view name, bool value) {
    key(at, name);
    out_ += value ? " true\n" : " false\n";
  }

  template <class Fields>
  void texts(const std::vector<Texts<Fields>>& texts) {
    if (texts.empty()) return;
    const int at = indent_;
    key(at, "texts");
    out_ += '\n';
    // In the order of the languages, then any the site does not declare, as they came.
    std::vector<const Texts<Fields>*> ordered;
    for (const std::string& url_name : language_order_)
      for (const auto& t : texts)
        if (t.url_name == url_name) ordered.push_back(&t);
    for (const auto& t : texts)
      if (std::find(language_order_.begin(), language_order_.end(), t.url_name) == language_order_.end())
        ordered.push_back(&t);
    for (const auto* t : ordered) {
      // For an entry with keys at column 4, the language stands at 6 and its fields at 8.
      key(at + 2, t->url_name);
      const std::size_t before = out_.size();
      out_ += '\n';
      const std::size_t after_key = out_.size();
      fields(t->fields, at + 4);
      // A language whose fields all hold their defaults is still written, as "en: {}", so that its
      // presence is kept.
      if (out_.size() == after_key) out_.replace(before, 1, " {}\n");
    }
  }

  void tags(const std::vector<Tag>& tags) {
    if (tags.empty()) return;
    key(indent_, "tags");
    out_ += " [";
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (i != 0) out_ += ", ";
      // Inside brackets more characters force quotes: C++ stays plain, but C# is written as "C#".
      out_ += yaml_scalar(tags[i].skill, true);
    }
    out_ += "]\n";
  }

  std::string& out_;
  const WriteOptions& options_;
  std::vector<std::string> language_order_;
  int indent_ = 0;
  bool first_ = false;
};

}  // namespace

std::string yaml_scalar(std::string_view text, bool in_flow) {
  return plain_is_safe(text, in_flow) ? std::string(text) : double_quoted(text);
}

std::string write_site(const Site& site, const WriteOptions& options) {
  // The header goes in unchanged and unescaped, so a last line without its "\n" would run into the
  // first key.
  std::string out(options.header);
  Writer(out, options, site).site(site);
  return out;
}

}  // namespace content
