#include "content/jsonresume_out.hpp"

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "content/address.hpp"
#include "content/check.hpp"
#include "content/failure.hpp"
#include "content/jsonresume.hpp"
#include "content/jsonresume_extension.hpp"
#include "text/quoted.hpp"

namespace content {

namespace {

namespace json = boost::json;

// The schema the document is written for, which editors and validators read from $schema.
constexpr std::string_view k_schema =
    "https://raw.githubusercontent.com/jsonresume/resume-schema/v1.0.0/schema.json";

// The schema's dates are YYYY-MM-DD (or shorter) with years from 1000 to 2999; others go in the member.
bool resume_date(const Day& d) {
  return d.infinite == 0 && d.date.year >= 1000 && d.date.year <= 2999;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An absolute URI (RFC 3986), the schema's "uri" format: a scheme, then only the characters a URI is
// written in, a % always followed by two hex digits. An address with a space or a letter beyond ASCII is
// none.
bool is_uri(std::string_view s) {
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(s[0])) return false;
  for (std::size_t i = 1; i < colon; ++i)
    if (!is_alpha(s[i]) && !is_digit(s[i]) && s[i] != '+' && s[i] != '-' && s[i] != '.') return false;
  constexpr std::string_view k_others = "-._~:/?#[]@!$&'()*+,;=";
  for (std::size_t i = colon + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2])) return false;
      i += 2;
    } else if (!is_alpha(c) && !is_digit(c) && k_others.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// The schema's "email" format, read strictly: a dot-atom local part (RFC 5322), @, and a host name of ASCII
// labels. Anything else goes in the member, so that no validator refuses the document for it.
bool is_email(std::string_view s) {
  const std::size_t at = s.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == s.size()) return false;
  const std::string_view local = s.substr(0, at), host = s.substr(at + 1);
  constexpr std::string_view k_atext = "!#$%&'*+/=?^_`{|}~-";
  for (std::size_t i = 0; i < local.size(); ++i) {
    const char c = local[i];
    if (c == '.') {
      if (i == 0 || i + 1 == local.size() || local[i + 1] == '.') return false;
    } else if (!is_alpha(c) && !is_digit(c) && k_atext.find(c) == std::string_view::npos) {
      return false;
    }
  }
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t end = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!is_alpha(c) && !is_digit(c) && c != '-') return false;
    start = end + 1;
  }
  return true;
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos;
       start = at + separator.size())
    parts.emplace_back(text.substr(start, at - start));
  parts.emplace_back(text.substr(start));
  return parts;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

bool none_empty(const std::vector<std::string>& parts) {
  return std::none_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); });
}

json::array strings(const std::vector<std::string>& parts) {
  json::array a;
  for (const std::string& p : parts) a.emplace_back(p);
  return a;
}

// A text the site holds, as from-jsonresume reads a JSON Resume text: an empty one is none.
void put(json::object& o, std::string_view key, const Text& t) {
  if (t && !t->empty()) o[key] = *t;
}

void put(json::object& o, std::string_view key, const When& d) {
  if (d && resume_date(*d)) o[key] = day_text(*d);
}

// A text of lines as from-jsonresume joins a summary and its highlights: the first line, then one highlight
// per line. One with an empty line would lose it, and stays whole.
void put_lines(json::object& o, std::string_view key, const Text& t) {
  if (!t || t->empty()) return;
  std::vector<std::string> lines = split(*t, "\n");
  if (lines.size() < 2 || !none_empty(lines)) {
    o[key] = *t;
    return;
  }
  o[key] = lines.front();
  lines.erase(lines.begin());
  o["highlights"] = strings(lines);
}

// The interests as from-jsonresume joins them: "Cycling (gravel, touring), Chess" is Cycling with two
// keywords, then Chess. A text that would not read back so is one interest.
json::array interests(const std::string& text) {
  std::vector<std::string> items;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    depth += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
    if (depth == 0 && text.compare(i, 2, ", ") == 0) {
      items.push_back(text.substr(start, i - start));
      start = ++i + 1;
    }
  }
  items.push_back(text.substr(start));
  json::array out;
  std::vector<std::string> again;
  for (const std::string& item : items) {
    json::object& o = out.emplace_back(json::object()).as_object();
    const std::size_t open = item.find(" (");
    if (open != std::string::npos && open > 0 && item.size() > open + 3 && item.back() == ')') {
      const std::vector<std::string> keywords = split(item.substr(open + 2, item.size() - open - 3), ", ");
      o["name"] = item.substr(0, open);
      o["keywords"] = strings(keywords);
      again.push_back(item.substr(0, open) + " (" + joined(keywords, ", ") + ")");
      if (!none_empty(keywords)) again.back().clear();
    } else {
      o["name"] = item;
      again.push_back(item);
    }
  }
  if (none_empty(again) && joined(again, ", ") == text) return out;
  json::array whole;
  whole.emplace_back(json::object{{"name", text}});
  return whole;
}

// Indented by two, one member or item per line; an object or list of plain values on one line where it fits
// in 120 columns (`column` is where the value begins).
void pretty(const json::value& v, std::string& out, std::size_t indent, std::size_t column) {
  const std::string inner(indent + 2, ' ');
  const json::object* o = v.if_object();
  const json::array* a = v.if_array();
  if (!o && !a) {
    out += json::serialize(v);
    return;
  }
  if (o ? o->empty() : a->empty()) {
    out += o ? "{}" : "[]";
    return;
  }
  const auto plain = [](const json::value& x) { return !x.is_structured(); };
  if (o ? std::all_of(o->begin(), o->end(), [&](const auto& m) { return plain(m.value()); })
        : std::all_of(a->begin(), a->end(), plain)) {
    std::string line = o ? "{" : "[";
    if (o)
      for (const auto& [key, value] : *o)
        line.append(line.size() > 1 ? ", " : "")
            .append(json::serialize(std::string_view(key)))
            .append(": ")
            .append(json::serialize(value));
    else
      for (const json::value& x : *a) line.append(line.size() > 1 ? ", " : "").append(json::serialize(x));
    line += o ? "}" : "]";
    if (column + line.size() < 120) {
      out += line;
      return;
    }
  }
  out += o ? "{\n" : "[\n";
  const std::size_t n = o ? o->size() : a->size();
  for (std::size_t i = 0; i < n; ++i) {
    out += inner;
    std::size_t at = inner.size();
    if (o) {
      const auto& member = *(o->begin() + i);
      const std::string key = json::serialize(std::string_view(member.key()));
      out.append(key).append(": ");
      at += key.size() + 2;
      pretty(member.value(), out, indent + 2, at);
    } else {
      pretty((*a)[i], out, indent + 2, at);
    }
    out += i + 1 < n ? ",\n" : "\n";
  }
  out.append(indent, ' ').append(o ? "}" : "]");
}

template <class E>
const auto* texts_in(const E& e, std::string_view url_name) {
  for (const auto& t : e.texts)
    if (t.url_name == url_name) return &t.fields;
  return static_cast<decltype(&e.texts.front().fields)>(nullptr);
}

class Writer {
 public:
  Writer(const Site& site, std::string_view url_name) : site_(site), lang_(url_name) {}

  ResumeOut run() {
    const auto language = std::find_if(site_.languages.begin(), site_.languages.end(),
                                       [&](const Language& l) { return l.fields.url_name == lang_; });
    if (language == site_.languages.end()) {
      std::string names;
      for (const Language& l : site_.languages) names += (names.empty() ? "" : ", ") + l.fields.url_name;
      throw Failure("the site has no language " + std::string(lang_) +
                    (names.empty() ? "; nothing is published" : " (its languages: " + names + ")"));
    }
    // The site's check refuses such a url_name; a database filled otherwise may hold one.
    if (!safe_url_name(lang_))
      throw Failure(text::quoted(lang_) +
                    " is no url_name a site file may hold (1 to 35 ASCII letters, digits, - and _), and "
                    "from-jsonresume could not read its document back");
    json::object doc = standard();
    // What the JSON Resume fields give back, by from-jsonresume itself: the member carries the rest.
    const Site back = from_jsonresume({{std::string(lang_), "to-jsonresume", json::serialize(doc)}}).site;
    extend(doc, back);

    ResumeOut out;
    pretty(doc, out.text, 0, 0);
    out.text += "\n";
    const std::string about = "language " + std::string(lang_) + ": ";
    if (!site_.profile || !texts_in(*site_.profile, lang_) || !written_in(*texts_in(*site_.profile, lang_)))
      out.notes.push_back(about +
                          "only spoken (the profile has no texts in it), and the page does not offer it");
    if (!untranslated_.empty()) {
      // The first ten, then how many more, as check names them.
      std::string entries;
      for (std::size_t i = 0; i < untranslated_.size() && i < 10; ++i)
        entries.append(i ? ", " : "").append(untranslated_[i]);
      if (untranslated_.size() > 10) entries += " and " + std::to_string(untranslated_.size() - 10) + " more";
      out.notes.push_back(
          about + "no texts for " + entries +
          " (its page leaves them out); written without texts, marked \"texts\": false, so that "
          "the languages' documents list the same entries");
    }
    return out;
  }

 private:
  json::object standard() {
    json::object doc;
    doc["$schema"] = k_schema;
    if (site_.profile) doc["basics"] = basics(*site_.profile);
    section(doc, "work", site_.experience,
            [&](json::object& o, const Experience& e, const ExperienceTexts* t) {
              put(o, "name", e.fields.enterprise);
              if (t) {
                put(o, "location", t->enterprise_location);
                put(o, "position", t->job_position);
              }
              put(o, "startDate", e.fields.start_year);
              put(o, "endDate", e.fields.end_year);
              if (t) put_lines(o, "summary", t->job_description);
            });
    section(doc, "education", site_.education,
            [&](json::object& o, const Education& e, const EducationTexts* t) {
              put(o, "institution", e.fields.school);
              // from-jsonresume joins the kind of study and its area with a comma: "Master, Computer
              // Science".
              if (t && t->speciality && !t->speciality->empty()) {
                const std::string& s = *t->speciality;
                const std::size_t comma = s.find(", ");
                if (comma != std::string::npos && comma > 0 && comma + 2 < s.size()) {
                  o["area"] = s.substr(comma + 2);
                  o["studyType"] = s.substr(0, comma);
                } else {
                  o["studyType"] = s;
                }
              }
              put(o, "startDate", e.fields.start_year);
              put(o, "endDate", e.fields.end_year);
              if (t && t->school_options && !t->school_options->empty()) {
                const std::vector<std::string> courses = split(*t->school_options, ", ");
                o["courses"] = none_empty(courses) ? strings(courses) : strings({*t->school_options});
              }
            });
    section(doc, "skills", site_.categories, [&](json::object& o, const Category& c, const CategoryTexts* t) {
      if (t) put(o, "name", t->name);
      std::vector<std::string> keywords;
      for (const Skill& s : c.skills)
        if (s.fields.skill && !s.fields.skill->empty()) keywords.push_back(*s.fields.skill);
      if (!keywords.empty()) o["keywords"] = strings(keywords);
    });
    if (!site_.languages.empty()) {
      json::array& list = doc["languages"].emplace_array();
      for (const Language& l : site_.languages) {
        json::object& o = list.emplace_back(json::object()).as_object();
        put(o, "language", l.fields.lang);
        put(o, "fluency", l.fields.level);
      }
    }
    if (site_.profile)
      if (const InfoTexts* t = texts_in(*site_.profile, lang_); t && t->interests && !t->interests->empty())
        doc["interests"] = interests(*t->interests);
    section(doc, "projects", site_.projects, [&](json::object& o, const Project& p, const ProjectTexts* t) {
      if (t) {
        put(o, "name", t->title);
        put_lines(o, "description", t->description);
      }
      std::vector<std::string> keywords;
      for (const Tag& tag : p.tags) keywords.push_back(tag.skill);
      if (!keywords.empty()) o["keywords"] = strings(keywords);
      put(o, "endDate", p.fields.date_done);
      // One address: from-jsonresume takes one on a code host for the source, any other for the project at
      // work. The member carries the other, and one of the two read back otherwise.
      const auto fits = [](const Text& link, bool source) {
        return link && is_uri(*link) && on_code_host(*link) == source;
      };
      const Text& github = p.fields.github_link;
      const Text& app = p.fields.app_link;
      const Text* url = fits(github, true)          ? &github
                        : fits(app, false)          ? &app
                        : github && is_uri(*github) ? &github
                        : app && is_uri(*app)       ? &app
                                                    : nullptr;
      if (url) o["url"] = **url;
      put(o, "type", p.fields.type_project);
    });
    return doc;
  }

  json::object basics(const Profile& p) const {
    json::object b;
    const InfoTexts* t = texts_in(p, lang_);
    put(b, "name", p.fields.full_name);
    if (t) put(b, "label", t->title);
    put(b, "image", p.fields.profile_pic);
    if (p.fields.email && is_email(*p.fields.email)) put(b, "email", p.fields.email);
    put(b, "phone", p.fields.phone_number);
    if (t) put(b, "summary", t->description);
    return b;
  }

  template <class E, class Fill>
  void section(json::object& doc, std::string_view key, const std::vector<E>& list, Fill fill) const {
    if (list.empty()) return;
    json::array& a = doc[key].emplace_array();
    for (const E& e : list) fill(a.emplace_back(json::object()).as_object(), e, texts_in(e, lang_));
  }

  // The fields the JSON Resume ones do not give back, and this language's texts likewise, or false where the
  // entry has none in it (the document read back has them all).
  template <class E>
  bool put_member(json::object& ext, const E& actual, const E& back) const {
    put_differences(ext, actual.fields, back.fields);
    const auto* t = texts_in(actual, lang_);
    if (!t) {
      ext["texts"] = false;
      return false;
    }
    json::object texts;
    put_differences(texts, *t, back.texts.front().fields);
    if (!texts.empty()) ext["texts"] = std::move(texts);
    return true;
  }

  // An entry's member, with its id first.
  template <class E>
  json::object member(const E& actual, const E& back, std::string_view kind) {
    json::object ext;
    ext["id"] = actual.id;
    if (!put_member(ext, actual, back))
      untranslated_.push_back(std::string(kind) + " " + std::to_string(actual.id));
    return ext;
  }

  static void attach(json::object& entry, json::object ext) {
    if (!ext.empty()) entry[k_extension] = std::move(ext);
  }

  template <class E>
  void extend_section(json::object& doc, std::string_view key, const std::vector<E>& list,
                      const std::vector<E>& back, std::string_view kind) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      json::object& o = doc[key].as_array()[i].as_object();
      json::object ext = member(list[i], back[i], kind);
      if constexpr (std::is_same_v<E, Category>) {
        if (!list[i].skills.empty()) ext["skills"] = skills(list[i].skills);
      }
      attach(o, std::move(ext));
    }
  }

  // Every skill with its id and the fields it holds but its name: the keywords are names alone.
  static json::array skills(const std::vector<Skill>& list) {
    json::array out;
    for (const Skill& s : list) {
      json::object& o = out.emplace_back(json::object()).as_object();
      o["skill"] = extension_value(s.fields.skill);
      o["id"] = s.id;
      SkillFields plain;
      plain.skill = s.fields.skill;
      put_differences(o, s.fields, plain);
    }
    return out;
  }

  void extend(json::object& doc, const Site& back) {
    if (site_.profile) {
      json::object ext;
      put_member(ext, *site_.profile, *back.profile);
      attach(doc["basics"].as_object(), std::move(ext));
    }
    extend_section(doc, "work", site_.experience, back.experience, "experience");
    extend_section(doc, "education", site_.education, back.education, "education");
    extend_section(doc, "skills", site_.categories, back.categories, "category");
    extend_section(doc, "projects", site_.projects, back.projects, "project");
    for (std::size_t i = 0; i < site_.languages.size(); ++i) {
      const Language& l = site_.languages[i];
      json::object ext{{"id", l.id}, {"url_name", l.fields.url_name}, {"icon_alpha", l.fields.icon_alpha}};
      // Empty, they are no JSON Resume value, and would come back as values to fill in.
      if (l.fields.lang.empty()) ext["lang"] = "";
      if (l.fields.level.empty()) ext["level"] = "";
      attach(doc["languages"].as_array()[i].as_object(), std::move(ext));
    }
    if (!site_.skills.empty())
      doc["meta"] = json::object{{k_extension, json::object{{"skills", skills(site_.skills)}}}};
  }

  const Site& site_;
  std::string_view lang_;
  std::vector<std::string> untranslated_;  // "project 3", as check names them
};

}  // namespace

ResumeOut to_jsonresume(const Site& site, std::string_view url_name) {
  return Writer(site, url_name).run();
}

}  // namespace content
