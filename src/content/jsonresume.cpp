#include "content/jsonresume.hpp"

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>
#include <initializer_list>
#include <set>
#include <string_view>

#include "content/address.hpp"
#include "content/failure.hpp"
#include "content/jsonresume_extension.hpp"
#include "content/problem.hpp"
#include "content/read.hpp"
#include "text/quoted.hpp"

namespace content {

namespace {

namespace json = boost::json;

// Languages a résumé commonly lists, by the names it may give them in a few languages: the url_name and
// flag the site would use, and the language's own name.
struct KnownLanguage {
  std::string_view code, flag, own_name;
  std::initializer_list<std::string_view> names;
};
// clang-format off
const KnownLanguage k_known_languages[] = {
    {"en", "gb", "English", {"english", "anglais", "englisch", "inglés", "inglese", "inglês", "engels"}},
    {"fr", "fr", "Français", {"french", "français", "francais", "französisch", "francés", "francese", "francês"}},
    {"de", "de", "Deutsch", {"german", "deutsch", "allemand", "alemán", "tedesco", "alemão", "duits"}},
    {"es", "es", "Español", {"spanish", "español", "espagnol", "spanisch", "spagnolo", "espanhol", "spaans"}},
    {"it", "it", "Italiano", {"italian", "italiano", "italien", "italienisch"}},
    {"pt", "pt", "Português", {"portuguese", "português", "portugais", "portugiesisch", "portugués", "portoghese"}},
    {"nl", "nl", "Nederlands", {"dutch", "nederlands", "néerlandais", "niederländisch", "neerlandés"}},
    {"pl", "pl", "Polski", {"polish", "polski", "polonais", "polnisch", "polaco"}},
    {"ru", "ru", "Русский", {"russian", "русский", "russe", "russisch", "ruso"}},
    {"zh", "cn", "中文", {"chinese", "mandarin", "中文", "chinois", "chinesisch", "chino"}},
    {"ja", "jp", "日本語", {"japanese", "日本語", "japonais", "japanisch", "japonés"}},
    {"ar", "sa", "العربية", {"arabic", "العربية", "arabe", "arabisch", "árabe"}},
};
// clang-format on

const KnownLanguage* known_by_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (const KnownLanguage& k : k_known_languages)
    if (std::find(k.names.begin(), k.names.end(), lower) != k.names.end()) return &k;
  return nullptr;
}

const KnownLanguage* known_by_code(std::string_view code) {
  for (const KnownLanguage& k : k_known_languages)
    if (k.code == code) return &k;
  return nullptr;
}

std::string placeholder(std::string_view what) {
  return std::string(k_placeholder) + std::string(what);
}

const json::object* object_at(const json::value* v) {
  return v ? v->if_object() : nullptr;
}

const json::value* member(const json::object* o, std::string_view key) {
  if (!o) return nullptr;
  const auto it = o->find(key);
  return it == o->end() || it->value().is_null() ? nullptr : &it->value();
}

Text string_at(const json::object* o, std::string_view key) {
  const json::value* v = member(o, key);
  if (!v || !v->is_string()) return std::nullopt;
  const json::string& s = v->get_string();
  if (s.empty()) return std::nullopt;
  return std::string(s.data(), s.size());
}

std::vector<std::string> strings_at(const json::object* o, std::string_view key) {
  std::vector<std::string> out;
  if (const json::value* v = member(o, key); v && v->is_array())
    for (const json::value& item : v->get_array())
      if (item.is_string() && !item.get_string().empty()) out.emplace_back(item.get_string().c_str());
  return out;
}

// A JSON text's value, or a Failure naming the line and column of the file where it breaks.
json::value parse_json(const ResumeFile& f) {
  json::stream_parser parser;
  json::error_code ec;
  // A byte order mark, which editors on some systems write first, is no part of the JSON (RFC 8259, 8.1).
  const std::size_t start = f.text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::size_t at = start + parser.write_some(f.text.data() + start, f.text.size() - start, ec);
  if (!ec && parser.done()) {
    const std::size_t rest = f.text.find_first_not_of(" \t\r\n", at);
    if (rest != std::string::npos) {
      at = rest;
      ec = json::error::extra_data;
    }
  } else if (!ec) {
    parser.finish(ec);
    at = f.text.size();
  }
  if (!ec) return parser.release();
  int line = 1, column = 1;
  for (std::size_t i = start; i < at && i < f.text.size(); ++i) {
    if (f.text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(f.text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  throw Failure(f.name + ":" + std::to_string(line) + ":" + std::to_string(column) + ": not valid JSON (" +
                ec.message() + ")");
}

// A link as the page shows it: one written without a scheme ("tidewatch.example") is a web address, which
// the page would otherwise take for a file's path.
std::string web_link(const std::string& link) {
  if (!address_scheme(link).empty()) return link;
  return (link.starts_with("//") ? "https:" : "https://") + link;
}

// A text for the list of what was left out: short, and cut between characters.
std::string shown(std::string_view text) {
  constexpr std::size_t k_most = 80;
  if (text.size() <= k_most) return std::string(text);
  std::size_t end = k_most;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

Text joined(const std::vector<std::string>& parts, std::string_view separator) {
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : std::string(separator)) + p;
  return out;
}

class Converter {
 public:
  explicit Converter(const std::vector<ResumeFile>& files) : files_(files) {
    for (const ResumeFile& f : files) {
      json::value root = parse_json(f);
      if (!root.is_object()) throw Failure(f.name + ": a JSON Resume file holds one object");
      roots_.push_back(std::move(root));
    }
    out_.unplaced.resize(files.size());
  }

  Conversion run() {
    for (std::size_t f = 0; f < roots_.size(); ++f)
      for (const auto& [key, value] : roots_[f].get_object())
        if (!k_sections.contains(std::string_view(key)) && key != "$schema") unplaced(f, key, value);
    languages();
    profile();
    education();
    experience();
    skills();
    projects();
    restore_extension(out_, roots_, files_);
    return std::move(out_);
  }

 private:
  static inline const std::set<std::string_view> k_sections = {"basics", "work",      "education", "projects",
                                                               "skills", "languages", "interests"};

  void unplaced(std::size_t file, const std::string& path, const json::value& v) {
    if (v.is_null() || (v.is_string() && v.get_string().empty())) return;
    std::string what;
    if (v.is_string()) {
      what = shown(v.get_string());
    } else if (v.is_array()) {
      const std::size_t n = v.get_array().size();
      if (n == 0) return;
      what = std::to_string(n) + (n == 1 ? " entry" : " entries");
    } else if (!v.is_object()) {
      what = json::serialize(v);
    }
    out_.unplaced[file].push_back({path, std::move(what)});
  }

  // Every key of `o` that is not among `placed` is reported under `path`.
  void rest(std::size_t file, const json::object* o, const std::string& path,
            std::initializer_list<std::string_view> placed) {
    if (!o) return;
    for (const auto& [key, value] : *o)
      if (std::find(placed.begin(), placed.end(), std::string_view(key)) == placed.end())
        unplaced(file, path + "." + std::string(key), value);
  }

  // The summary and, one per line after it, the highlights: the page shows each line as one.
  static Text with_highlights(const json::object* o, std::string_view summary_key) {
    std::vector<std::string> lines;
    if (Text summary = string_at(o, summary_key)) lines.push_back(std::move(*summary));
    for (std::string& h : strings_at(o, "highlights")) lines.push_back(std::move(h));
    return joined(lines, "\n");
  }

  // The entries of one section in every file, which must be as many.
  std::vector<std::vector<const json::object*>> section(std::string_view name) {
    std::vector<std::vector<const json::object*>> per_file;
    for (std::size_t f = 0; f < roots_.size(); ++f) {
      auto& entries = per_file.emplace_back();
      if (const json::value* v = member(&roots_[f].get_object(), name); v && v->is_array())
        for (const json::value& item : v->get_array()) entries.push_back(item.if_object());
      if (entries.size() != per_file.front().size())
        throw Failure(std::string(name) + ": " + std::to_string(per_file.front().size()) + " entries in " +
                      files_.front().name + " but " + std::to_string(entries.size()) + " in " +
                      files_[f].name + "; the files are read side by side, entry by entry");
    }
    return per_file;
  }

  // A value the site holds once: the first file's, and a note where another file says otherwise.
  Text once(const std::vector<std::vector<const json::object*>>& entries, std::size_t i,
            std::initializer_list<std::string_view> keys, const std::string& path) {
    const auto value = [&](const json::object* o) {
      for (std::string_view key : keys)
        if (Text t = string_at(o, key)) return t;
      return Text{};
    };
    Text first = value(entries.front()[i]);
    for (std::size_t f = 1; f < entries.size(); ++f)
      if (value(entries[f][i]) != first && value(entries[f][i])) ++out_.kept_first[path];
    return first;
  }

  When date(const std::vector<std::vector<const json::object*>>& entries, std::size_t i, std::string_view key,
            const std::string& path) {
    const Text text = once(entries, i, {key}, path + "." + std::string(key));
    if (!text) return std::nullopt;
    std::string why;
    auto day = parse_day(*text, why);
    if (!day)
      throw Failure(files_.front().name + ": " + path + "." + std::string(key) + ": " + *text + ": " + why);
    return day;
  }

  template <class Fields, class Fill>
  std::vector<Texts<Fields>> texts(Fill fill) {
    std::vector<Texts<Fields>> out;
    for (std::size_t f = 0; f < files_.size(); ++f) {
      Texts<Fields>& t = out.emplace_back();
      t.url_name = files_[f].url_name;
      fill(f, t.fields);
    }
    return out;
  }

  // The --lang languages first, in the command line's order: the site's default language is its first
  // one with profile texts, and the owner chose that order, not the résumé. Then the languages the résumé
  // lists that are spoken only, in its order.
  void languages() {
    const auto entries = section("languages");
    std::vector<Language> listed;
    std::set<std::string> codes;
    for (std::size_t i = 0; i < entries.front().size(); ++i) {
      const std::string path = element("languages", i);
      const KnownLanguage* known = nullptr;
      for (const auto& file : entries)
        if (const Text name = string_at(file[i], "language"); name && !known) known = known_by_name(*name);
      Language& l = listed.emplace_back();
      const Text name = once(entries, i, {"language"}, "languages[].language");
      // What the placeholders call it: its name, or while it has none, where it stands.
      const std::string called = name ? *name : path;
      l.fields.lang = name ? *name : placeholder("the name of the language at " + path);
      const Text level = once(entries, i, {"fluency"}, "languages[].fluency");
      l.fields.level = level ? *level : placeholder("your level in " + called);
      // The site's own, where to-jsonresume wrote it: the files of --lang name it.
      const auto given = extension_url_name(entries.front()[i]);
      l.fields.url_name = given ? *given
                          : known && !codes.contains(std::string(known->code))
                              ? std::string(known->code)
                              : placeholder("the url_name of " + called);
      l.fields.icon_alpha = known ? std::string(known->flag) : placeholder("the flag of " + called);
      codes.insert(l.fields.url_name);
      for (std::size_t f = 0; f < entries.size(); ++f) rest(f, entries[f][i], path, {"language", "fluency"});
    }
    std::vector<bool> taken(listed.size());
    const auto add = [&](Language l) {
      l.id = static_cast<std::int32_t>(out_.site.languages.size() + 1);
      out_.site.languages.push_back(std::move(l));
    };
    for (const ResumeFile& f : files_) {
      const auto it = std::find_if(listed.begin(), listed.end(),
                                   [&](const Language& l) { return l.fields.url_name == f.url_name; });
      if (it != listed.end()) {
        taken[it - listed.begin()] = true;
        add(*it);
        continue;
      }
      // One the résumé does not list gets its name when it is a known one, and a level to fill in: the
      // site lists every language with a level.
      const KnownLanguage* known = known_by_code(f.url_name);
      Language l;
      l.fields.url_name = f.url_name;
      l.fields.lang =
          known ? std::string(known->own_name) : placeholder("the name of the language " + f.url_name);
      l.fields.icon_alpha = known ? std::string(known->flag) : placeholder("the flag of " + f.url_name);
      l.fields.level = placeholder("your level in " + (known ? std::string(known->own_name) : f.url_name));
      add(std::move(l));
    }
    for (std::size_t i = 0; i < listed.size(); ++i)
      if (!taken[i]) add(std::move(listed[i]));
  }

  void profile() {
    // Each file has one entry here, its basics.
    std::vector<std::vector<const json::object*>> per_file;
    for (const json::value& root : roots_)
      per_file.push_back({object_at(member(&root.get_object(), "basics"))});
    Profile& p = out_.site.profile.emplace();
    p.fields.full_name = once(per_file, 0, {"name"}, "basics.name");
    p.fields.email = once(per_file, 0, {"email"}, "basics.email");
    p.fields.phone_number = once(per_file, 0, {"phone"}, "basics.phone");
    p.fields.profile_pic = once(per_file, 0, {"image", "picture"}, "basics.image");
    p.texts = texts<InfoTexts>([&](std::size_t f, InfoTexts& t) {
      const json::object* b = per_file[f][0];
      t.title = string_at(b, "label");
      t.description = string_at(b, "summary");
      // An interest's keywords after its name: "Cycling (gravel, touring)".
      std::vector<std::string> interests;
      if (const json::value* v = member(&roots_[f].get_object(), "interests"); v && v->is_array())
        for (std::size_t k = 0; k < v->get_array().size(); ++k) {
          const json::object* item = v->get_array()[k].if_object();
          Text name = string_at(item, "name");
          const Text keywords = joined(strings_at(item, "keywords"), ", ");
          if (name && keywords) *name += " (" + *keywords + ")";
          if (name)
            interests.push_back(*name);
          else if (keywords)
            interests.push_back(*keywords);
          rest(f, item, element("interests", k), {"name", "keywords"});
        }
      t.interests = joined(interests, ", ");
      // The profiles (GitHub, LinkedIn, …) have no place: each is listed with its address, to be put by hand.
      if (const json::value* v = member(b, "profiles"); v && v->is_array())
        for (std::size_t k = 0; k < v->get_array().size(); ++k) {
          const json::object* item = v->get_array()[k].if_object();
          std::vector<std::string> parts;
          for (std::string_view key : {"network", "url"})
            if (Text part = string_at(item, key)) parts.push_back(*part);
          if (!string_at(item, "url"))
            if (Text user = string_at(item, "username")) parts.push_back(*user);
          const std::string at = element("basics.profiles", k);
          if (!parts.empty())
            out_.unplaced[f].push_back({at, shown(*joined(parts, " "))});
          else
            unplaced(f, at, v->get_array()[k]);
        }
      else if (v)
        unplaced(f, "basics.profiles", *v);
      rest(f, b, "basics", {"name", "email", "phone", "image", "picture", "label", "summary", "profiles"});
    });
  }

  void education() {
    const auto entries = section("education");
    for (std::size_t i = 0; i < entries.front().size(); ++i) {
      Education& e = out_.site.education.emplace_back();
      e.id = static_cast<std::int32_t>(i + 1);
      e.fields.school = once(entries, i, {"institution"}, "education[].institution");
      e.fields.start_year = date(entries, i, "startDate", "education[]");
      e.fields.end_year = date(entries, i, "endDate", "education[]");
      e.texts = texts<EducationTexts>([&](std::size_t f, EducationTexts& t) {
        const json::object* o = entries[f][i];
        std::vector<std::string> speciality;
        for (std::string_view key : {"studyType", "area"})
          if (Text s = string_at(o, key)) speciality.push_back(*s);
        t.speciality = joined(speciality, ", ");
        t.school_options = joined(strings_at(o, "courses"), ", ");
        rest(f, o, element("education", i),
             {"institution", "startDate", "endDate", "studyType", "area", "courses"});
      });
    }
  }

  void experience() {
    const auto entries = section("work");
    for (std::size_t i = 0; i < entries.front().size(); ++i) {
      Experience& e = out_.site.experience.emplace_back();
      e.id = static_cast<std::int32_t>(i + 1);
      e.fields.enterprise = once(entries, i, {"name", "company"}, "work[].name");
      e.fields.start_year = date(entries, i, "startDate", "work[]");
      e.fields.end_year = date(entries, i, "endDate", "work[]");
      e.texts = texts<ExperienceTexts>([&](std::size_t f, ExperienceTexts& t) {
        const json::object* o = entries[f][i];
        t.job_position = string_at(o, "position");
        t.job_description = with_highlights(o, "summary");
        t.enterprise_location = string_at(o, "location");
        rest(f, o, element("work", i),
             {"name", "company", "startDate", "endDate", "position", "summary", "highlights", "location"});
      });
    }
  }

  void skills() {
    const auto entries = section("skills");
    for (std::size_t i = 0; i < entries.front().size(); ++i) {
      Category& c = out_.site.categories.emplace_back();
      c.id = static_cast<std::int32_t>(i + 1);
      // Its name in each language goes to the texts; the first file's is also the category's own.
      const Text name = string_at(entries.front()[i], "name");
      c.fields.name = name ? *name : placeholder("the category's name");
      c.texts = texts<CategoryTexts>([&](std::size_t f, CategoryTexts& t) {
        t.name = string_at(entries[f][i], "name");
        rest(f, entries[f][i], element("skills", i), {"name", "keywords"});
      });
      for (const std::string& keyword : strings_at(entries.front()[i], "keywords"))
        add_skill(c.skills, keyword);
    }
  }

  void projects() {
    const auto entries = section("projects");
    for (std::size_t i = 0; i < entries.front().size(); ++i) {
      Project& p = out_.site.projects.emplace_back();
      p.id = static_cast<std::int32_t>(i + 1);
      p.fields.date_done = date(entries, i, "endDate", "projects[]");
      if (!p.fields.date_done)
        p.fields.date_done = date(entries, i, "startDate", "projects[]");
      else if (const Text start = string_at(entries.front()[i], "startDate"))
        out_.unplaced.front().push_back({element("projects", i) + ".startDate", *start});
      if (const Text url = once(entries, i, {"url"}, "projects[].url")) {
        std::string link = web_link(*url);
        (on_code_host(link) ? p.fields.github_link : p.fields.app_link) = std::move(link);
      }
      p.fields.type_project = once(entries, i, {"type"}, "projects[].type");
      p.texts = texts<ProjectTexts>([&](std::size_t f, ProjectTexts& t) {
        t.title = string_at(entries[f][i], "name");
        t.description = with_highlights(entries[f][i], "description");
        rest(f, entries[f][i], element("projects", i),
             {"name", "description", "highlights", "keywords", "url", "type", "startDate", "endDate"});
      });
      // A keyword that no skill group lists becomes a skill of no category, so that the tag names one.
      for (const std::string& keyword : strings_at(entries.front()[i], "keywords")) {
        if (!skill_names_.contains(keyword)) add_skill(out_.site.skills, keyword);
        if (std::none_of(p.tags.begin(), p.tags.end(), [&](const Tag& t) { return t.skill == keyword; }))
          p.tags.push_back({keyword, {}});
      }
    }
  }

  void add_skill(std::vector<Skill>& skills, const std::string& name) {
    // The site names each skill once: a keyword of two groups stays in the first.
    if (!skill_names_.insert(name).second) {
      ++out_.kept_first["skills[].keywords (in an earlier group already)"];
      return;
    }
    Skill& s = skills.emplace_back();
    s.id = static_cast<std::int32_t>(skill_names_.size());
    s.fields.skill = name;
  }

  const std::vector<ResumeFile>& files_;
  std::vector<json::value> roots_;
  std::set<std::string> skill_names_;
  Conversion out_;
};

}  // namespace

Conversion from_jsonresume(const std::vector<ResumeFile>& files) {
  if (files.empty()) throw Failure("no JSON Resume file given");
  // Each becomes a url_name, which check would then refuse: said here, before anything is written.
  for (const ResumeFile& f : files)
    if (!safe_url_name(f.url_name))
      throw Failure(
          "--lang " + text::quoted(f.url_name) +
          ": a language's url_name is 1 to 35 ASCII letters, digits, - and _, the first a letter or "
          "a digit (en, pt-BR)");
  for (std::size_t i = 0; i < files.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (files[i].url_name == files[j].url_name)
        throw Failure("--lang " + files[i].url_name + " is given twice (" + files[j].name + ", " +
                      files[i].name + ")");
  return Converter(files).run();
}

}  // namespace content
