#include "content/jsonresume.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>

#include "content/address.hpp"
#include "content/failure.hpp"
#include "content/json_document.hpp"
#include "content/jsonresume_extension.hpp"
#include "content/jsonresume_format.hpp"
#include "content/line_index.hpp"
#include "content/problem.hpp"
#include "content/read.hpp"
#include "text/quoted.hpp"

namespace content {

namespace {

using Kind = JsonValue::Kind;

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

// The value of `key`, when `o` is an object that gives one (not null); the first, when given twice.
const JsonValue* member(const JsonValue* o, std::string_view key) {
  if (!o || o->kind != Kind::object) return nullptr;
  for (const JsonValue::Member& m : o->members)
    if (m.key == key) return m.value.kind == Kind::null ? nullptr : &m.value;
  return nullptr;
}

// A text that is not empty. The format's check came first: a value of the wrong type is an error already.
const JsonValue* text_value(const JsonValue* o, std::string_view key) {
  const JsonValue* v = member(o, key);
  return v && v->kind == Kind::string && !v->text.empty() ? v : nullptr;
}

Text string_at(const JsonValue* o, std::string_view key) {
  const JsonValue* v = text_value(o, key);
  return v ? Text(v->text) : std::nullopt;
}

// The texts of a list that are not empty.
std::vector<const JsonValue*> text_items(const JsonValue* o, std::string_view key) {
  std::vector<const JsonValue*> out;
  if (const JsonValue* v = member(o, key); v && v->kind == Kind::array)
    for (const JsonValue& item : v->items)
      if (item.kind == Kind::string && !item.text.empty()) out.push_back(&item);
  return out;
}

std::vector<std::string> strings_at(const JsonValue* o, std::string_view key) {
  std::vector<std::string> out;
  for (const JsonValue* v : text_items(o, key)) out.push_back(v->text);
  return out;
}

// A link as the page shows it: one written without a scheme ("tidewatch.example") is a web address, which
// the page would otherwise take for a file's path.
std::string web_link(const std::string& link) {
  if (!address_scheme(link).empty()) return link;
  return (link.starts_with("//") ? "https:" : "https://") + link;
}

// No parts give nullopt and not an empty text, so the field stays unset. An empty `out` marks the
// first part, which gets no separator: "a" and "b" with ", " give "a, b".
Text joined(const std::vector<std::string>& parts, std::string_view separator) {
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : std::string(separator)) + p;
  return out;
}

std::string child(const std::string& path, std::string_view key) {
  return path + "." + std::string(key);
}

bool same_day(const std::string& a, const std::string& b) {
  std::string why;
  const auto x = parse_day(a, why), y = parse_day(b, why);
  return x && y ? *x == *y : a == b;
}

// The parts of `v` that were left out (`marks`), at their places: a list keeps its length up to its last
// entry with something left out, an entry that lost nothing standing as {}.
std::optional<JsonValue> left_out_part(const JsonValue& v, const std::set<const JsonValue*>& marks) {
  if (marks.contains(&v)) return v;
  JsonValue out;
  out.kind = v.kind;
  if (v.kind == Kind::object) {
    for (const JsonValue::Member& m : v.members)
      if (auto part = left_out_part(m.value, marks)) out.members.push_back({m.key, 0, std::move(*part)});
    if (!out.members.empty()) return out;
  } else if (v.kind == Kind::array) {
    std::vector<std::optional<JsonValue>> parts;
    std::size_t until = 0;
    for (const JsonValue& item : v.items)
      if ((parts.push_back(left_out_part(item, marks)), parts.back())) until = parts.size();
    for (std::size_t i = 0; i < until; ++i) {
      JsonValue& item = out.items.emplace_back();
      if (parts[i])
        item = std::move(*parts[i]);
      else
        item.kind = Kind::object;
    }
    if (!out.items.empty()) return out;
  }
  return std::nullopt;
}

// The entries of one section in each file, side by side: entries[file][i].
using Entries = std::vector<std::vector<const JsonValue*>>;

class Converter {
 public:
  explicit Converter(const std::vector<ResumeFile>& sources) {
    files_.reserve(sources.size());
    for (const ResumeFile& source : sources) {
      File& f = files_.emplace_back(source);
      JsonRead read = read_json(source.text);
      if (!read.error.empty()) {
        f.found.errors.push_back({f.lines.at(read.error_at), "", std::move(read.error)});
        readable_ = false;
        continue;
      }
      f.root = std::move(read.root);
      f.found = check_format(f.root, f.lines);
      readable_ = readable_ && f.root.kind == Kind::object;
    }
  }

  Conversion run() {
    // Files that are not JSON Resume objects cannot be read side by side at all.
    if (!readable_) fail();
    languages();
    profile();
    education();
    experience();
    skills();
    projects();
    // What to-jsonresume kept in the members, over the conversion, with its errors among the format's.
    std::vector<ExtensionFile> members;
    for (File& f : files_) members.push_back({f.source.url_name, &f.root, &f.lines, &f.found});
    restore_extension(out_, members);
    if (std::any_of(files_.begin(), files_.end(), [](const File& f) { return !f.found.errors.empty(); }))
      fail();
    JsonValue left_out;
    left_out.kind = Kind::object;
    for (File& f : files_) {
      std::set<const JsonValue*> marks;
      std::vector<Unplaced>& unplaced = out_.unplaced.emplace_back();
      // In the order of the file: some were found while converting, after the format's check.
      std::stable_sort(f.found.left_out.begin(), f.found.left_out.end(),
                       [](const LeftOut& a, const LeftOut& b) {
                         return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
                       });
      for (LeftOut& l : f.found.left_out) {
        marks.insert(l.value);
        unplaced.push_back({std::move(l.path), std::move(l.what), std::move(l.why), l.at});
      }
      JsonValue part = left_out_part(f.root, marks).value_or(JsonValue{Kind::object, 0, {}, {}, {}});
      left_out.members.push_back({f.source.url_name, 0, std::move(part)});
      out_.warnings.push_back(std::move(f.found.warnings));
    }
    out_.left_out = write_json(left_out, true) + "\n";
    return std::move(out_);
  }

 private:
  struct File {
    explicit File(const ResumeFile& s) : source(s), lines(s.text) {}
    const ResumeFile& source;
    LineIndex lines;
    JsonValue root;
    FormatCheck found;
  };

  [[noreturn]] void fail() {
    std::string text;
    std::size_t errors = 0;
    for (File& f : files_) {
      errors += f.found.errors.size();
      std::vector<Problem> problems = std::move(f.found.errors);
      problems.insert(problems.end(), f.found.warnings.begin(), f.found.warnings.end());
      text += format_problems(f.source.name, std::move(problems));
    }
    throw NotJsonResume(text, errors);
  }

  void error(std::size_t file, std::size_t at, const std::string& path, std::string message) {
    files_[file].found.errors.push_back({files_[file].lines.at(at), path, std::move(message)});
  }

  void warning(std::size_t file, std::size_t at, const std::string& path, const std::string& message) {
    files_[file].found.warnings.push_back({files_[file].lines.at(at), path, "warning: " + message});
  }

  const std::string& name(std::size_t file) const { return files_[file].source.name; }

  // The summary and, one per line after it, the highlights: the page shows each line as one.
  static Text with_highlights(const JsonValue* o, std::string_view summary_key) {
    std::vector<std::string> lines;
    if (Text summary = string_at(o, summary_key)) lines.push_back(std::move(*summary));
    for (std::string& h : strings_at(o, "highlights")) lines.push_back(std::move(h));
    return joined(lines, "\n");
  }

  // The entries of one section in every file, which must be as many; none when they are not, after an error
  // at each file that differs from the first.
  Entries section(std::string_view list) {
    Entries per_file(files_.size());
    std::vector<std::size_t> at(files_.size());
    for (std::size_t f = 0; f < files_.size(); ++f) {
      const JsonValue* v = member(&files_[f].root, list);
      at[f] = v ? v->at : files_[f].root.at;
      if (v && v->kind == Kind::array)
        for (const JsonValue& item : v->items)
          per_file[f].push_back(item.kind == Kind::object ? &item : nullptr);
    }
    bool aligned = true;
    for (std::size_t f = 1; f < files_.size(); ++f)
      if (per_file[f].size() != per_file[0].size()) {
        aligned = false;
        const auto entries = [](std::size_t n) {
          return std::to_string(n) + (n == 1 ? " entry" : " entries");
        };
        error(f, at[f], std::string(list),
              entries(per_file[f].size()) + " here but " + entries(per_file[0].size()) + " in " + name(0) +
                  ": the files are read side by side, entry by entry; give each the same entries in the "
                  "same order");
      }
    return aligned ? per_file : Entries(files_.size());
  }

  // A text the site holds once, of the i-th entries: the first file's that gives one (the first --lang's,
  // unless it has none), with a warning at each other file's that says otherwise. `keys` are tried in
  // order; `what` names the value in the warning.
  const JsonValue* once(const Entries& entries, std::size_t i, std::initializer_list<std::string_view> keys,
                        const std::string& path, std::string_view what, bool dates = false) {
    const auto value = [&](std::size_t f, std::string_view* key) -> const JsonValue* {
      for (std::string_view k : keys)
        if (const JsonValue* v = text_value(entries[f][i], k)) {
          if (key) *key = k;
          return v;
        }
      return nullptr;
    };
    std::size_t kept_in = 0;
    const JsonValue* kept = nullptr;
    for (; kept_in < files_.size() && !kept; ++kept_in) kept = value(kept_in, nullptr);
    if (!kept) return nullptr;
    --kept_in;
    for (std::size_t f = kept_in + 1; f < files_.size(); ++f) {
      std::string_view key;
      const JsonValue* v = value(f, &key);
      if (v && !(dates ? same_day(v->text, kept->text) : v->text == kept->text))
        warning(f, v->at, child(path, key),
                "the site holds " + std::string(what) + " once, for all its languages: kept " +
                    short_quoted(kept->text) + " (" + name(kept_in) + "), not " + short_quoted(v->text));
    }
    return kept;
  }

  Text once_text(const Entries& entries, std::size_t i, std::initializer_list<std::string_view> keys,
                 const std::string& path, std::string_view what) {
    const JsonValue* v = once(entries, i, keys, path, what);
    return v ? Text(v->text) : std::nullopt;
  }

  // The format's check said already what is wrong with a date that is not one.
  When date(const Entries& entries, std::size_t i, std::string_view key, const std::string& path,
            std::string_view what) {
    const JsonValue* v = once(entries, i, {key}, path, what, true);
    if (!v) return std::nullopt;
    std::string why;
    return parse_day(v->text, why);
  }

  // "skills[0].keywords[2]": where a keyword of an entry's `list` at `path` stands.
  static std::string keyword_path(const std::string& path, const JsonValue* list, const JsonValue* keyword) {
    return element(child(path, "keywords"), static_cast<std::size_t>(keyword - list->items.data()));
  }

  struct Names {
    std::size_t file = 0;
    const JsonValue* list = nullptr;  // the keywords of that file's entry
    std::vector<const JsonValue*> kept;
  };

  // A list of names the site holds once (skills, tags) of the i-th entries: the first file's that gives
  // any, with a warning at each name of another file that is not among them.
  Names once_names(const Entries& entries, std::size_t i, const std::string& path) {
    Names out;
    for (; out.file < files_.size() && out.kept.empty(); ++out.file)
      out.kept = text_items(entries[out.file][i], "keywords");
    if (out.kept.empty()) return {};
    --out.file;
    out.list = member(entries[out.file][i], "keywords");
    // Sets, for a list of a million names is as much a file as one of ten.
    const auto names_of = [](const std::vector<const JsonValue*>& list) {
      std::unordered_set<std::string_view> names;
      for (const JsonValue* v : list) names.insert(v->text);
      return names;
    };
    const std::unordered_set<std::string_view> kept = names_of(out.kept);
    for (std::size_t f = out.file + 1; f < files_.size(); ++f) {
      const std::vector<const JsonValue*> items = text_items(entries[f][i], "keywords");
      const std::unordered_set<std::string_view> names = names_of(items);
      const JsonValue* list = member(entries[f][i], "keywords");
      for (std::size_t k = 0; k < items.size(); ++k) {
        if (kept.contains(items[k]->text)) continue;
        std::string message = "the site holds each skill's name once, for all its languages: ";
        // The one in its place in the kept list, when this file has no such name: a translation.
        if (k < out.kept.size() && !names.contains(out.kept[k]->text))
          message += "kept " + short_quoted(out.kept[k]->text) + " (" + name(out.file) + "), not " +
                     short_quoted(items[k]->text);
        else
          message += short_quoted(items[k]->text) + " is not among the keywords of " + name(out.file) +
                     " here, which are kept";
        warning(f, items[k]->at, keyword_path(path, list, items[k]), message);
      }
    }
    return out;
  }

  template <class Fields, class Fill>
  std::vector<Texts<Fields>> texts(Fill fill) {
    std::vector<Texts<Fields>> out;
    for (std::size_t f = 0; f < files_.size(); ++f) {
      Texts<Fields>& t = out.emplace_back();
      t.url_name = files_[f].source.url_name;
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
      const Text name = once_text(entries, i, {"language"}, path, "each language's name");
      // What the placeholders call it: its name, or while it has none, where it stands.
      const std::string called = name ? *name : path;
      l.fields.lang = name ? *name : placeholder("the name of the language at " + path);
      const Text level = once_text(entries, i, {"fluency"}, path, "the level in each language");
      l.fields.level = level ? *level : placeholder("your level in " + called);
      // The site's own, where to-jsonresume wrote it: the files of --lang name it.
      const auto given = extension_url_name(entries.front()[i]);
      l.fields.url_name = given ? *given
                          : known && !codes.contains(std::string(known->code))
                              ? std::string(known->code)
                              : placeholder("the url_name of " + called);
      l.fields.icon_alpha = known ? std::string(known->flag) : placeholder("the flag of " + called);
      codes.insert(l.fields.url_name);
    }
    std::vector<bool> taken(listed.size());
    const auto add = [&](Language l) {
      l.id = static_cast<std::int32_t>(out_.site.languages.size() + 1);
      out_.site.languages.push_back(std::move(l));
    };
    for (const File& f : files_) {
      const std::string& url_name = f.source.url_name;
      const auto it = std::find_if(listed.begin(), listed.end(),
                                   [&](const Language& l) { return l.fields.url_name == url_name; });
      if (it != listed.end()) {
        taken[it - listed.begin()] = true;
        add(*it);
        continue;
      }
      // One the résumé does not list gets its name when it is a known one, and a level to fill in: the
      // site lists every language with a level.
      const KnownLanguage* known = known_by_code(url_name);
      Language l;
      l.fields.url_name = url_name;
      l.fields.lang =
          known ? std::string(known->own_name) : placeholder("the name of the language " + url_name);
      l.fields.icon_alpha = known ? std::string(known->flag) : placeholder("the flag of " + url_name);
      l.fields.level = placeholder("your level in " + (known ? std::string(known->own_name) : url_name));
      add(std::move(l));
    }
    for (std::size_t i = 0; i < listed.size(); ++i)
      if (!taken[i]) add(std::move(listed[i]));
  }

  void profile() {
    // Each file has one entry here, its basics.
    Entries per_file;
    for (const File& f : files_) per_file.push_back({member(&f.root, "basics")});
    Profile& p = out_.site.profile.emplace();
    p.fields.full_name = once_text(per_file, 0, {"name"}, "basics", "the full name");
    p.fields.email = once_text(per_file, 0, {"email"}, "basics", "the e-mail address");
    p.fields.phone_number = once_text(per_file, 0, {"phone"}, "basics", "the phone number");
    p.fields.profile_pic = once_text(per_file, 0, {"image", "picture"}, "basics", "the picture");
    p.texts = texts<InfoTexts>([&](std::size_t f, InfoTexts& t) {
      const JsonValue* b = per_file[f][0];
      t.title = string_at(b, "label");
      t.description = string_at(b, "summary");
      // An interest's keywords after its name: "Cycling (gravel, touring)".
      std::vector<std::string> interests;
      if (const JsonValue* v = member(&files_[f].root, "interests"); v && v->kind == Kind::array)
        for (const JsonValue& item : v->items) {
          Text name = string_at(&item, "name");
          const Text keywords = joined(strings_at(&item, "keywords"), ", ");
          if (name && keywords) *name += " (" + *keywords + ")";
          if (name)
            interests.push_back(*name);
          else if (keywords)
            interests.push_back(*keywords);
        }
      t.interests = joined(interests, ", ");
    });
  }

  void education() {
    const auto entries = section("education");
    for (std::size_t i = 0; i < entries.front().size(); ++i) {
      const std::string path = element("education", i);
      Education& e = out_.site.education.emplace_back();
      e.id = static_cast<std::int32_t>(i + 1);
      e.fields.school = once_text(entries, i, {"institution"}, path, "the school's name");
      e.fields.start_year = date(entries, i, "startDate", path, "the start date");
      e.fields.end_year = date(entries, i, "endDate", path, "the end date");
      e.texts = texts<EducationTexts>([&](std::size_t f, EducationTexts& t) {
        const JsonValue* o = entries[f][i];
        std::vector<std::string> speciality;
        for (std::string_view key : {"studyType", "area"})
          if (Text s = string_at(o, key)) speciality.push_back(*s);
        t.speciality = joined(speciality, ", ");
        t.school_options = joined(strings_at(o, "courses"), ", ");
      });
    }
  }

  // The jobs, then the volunteering: a timeline entry each.
  void experience() {
    struct Timeline {
      std::string_view section;
      std::initializer_list<std::string_view> names;
      std::string_view called;
    };
    for (const Timeline& kind : {Timeline{"work", {"name", "company"}, "the employer's name"},
                                 Timeline{"volunteer", {"organization"}, "the organization's name"}}) {
      const auto entries = section(kind.section);
      for (std::size_t i = 0; i < entries.front().size(); ++i) {
        const std::string path = element(kind.section, i);
        Experience& e = out_.site.experience.emplace_back();
        e.id = static_cast<std::int32_t>(out_.site.experience.size());
        e.fields.enterprise = once_text(entries, i, kind.names, path, kind.called);
        e.fields.start_year = date(entries, i, "startDate", path, "the start date");
        e.fields.end_year = date(entries, i, "endDate", path, "the end date");
        e.texts = texts<ExperienceTexts>([&](std::size_t f, ExperienceTexts& t) {
          const JsonValue* o = entries[f][i];
          t.job_position = string_at(o, "position");
          t.job_description = with_highlights(o, "summary");
          t.enterprise_location = string_at(o, "location");
        });
      }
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
      c.texts = texts<CategoryTexts>(
          [&](std::size_t f, CategoryTexts& t) { t.name = string_at(entries[f][i], "name"); });
      const Names names = once_names(entries, i, element("skills", i));
      for (const JsonValue* keyword : names.kept)
        if (!add_skill(c.skills, keyword->text))
          warning(names.file, keyword->at, keyword_path(element("skills", i), names.list, keyword),
                  short_quoted(keyword->text) +
                      " is a skill of an earlier group already: the site holds each skill once, in the first "
                      "group that lists it");
    }
  }

  void projects() {
    const auto entries = section("projects");
    for (std::size_t i = 0; i < entries.front().size(); ++i) {
      const std::string path = element("projects", i);
      Project& p = out_.site.projects.emplace_back();
      p.id = static_cast<std::int32_t>(i + 1);
      p.fields.date_done = date(entries, i, "endDate", path, "the end date");
      if (!p.fields.date_done) {
        p.fields.date_done = date(entries, i, "startDate", path, "the start date");
      } else {
        // A project has one date; its end is the one kept.
        for (std::size_t f = 0; f < files_.size(); ++f)
          if (const JsonValue* start = text_value(entries[f][i], "startDate"))
            files_[f].found.left_out.push_back({child(path, "startDate"), short_quoted(start->text),
                                                "a project has one date, date_done, which is its end date",
                                                files_[f].lines.at(start->at), start});
      }
      if (const Text url = once_text(entries, i, {"url"}, path, "the project's address")) {
        std::string link = web_link(*url);
        (on_code_host(link) ? p.fields.github_link : p.fields.app_link) = std::move(link);
      }
      p.fields.type_project = once_text(entries, i, {"type"}, path, "the project's type");
      p.texts = texts<ProjectTexts>([&](std::size_t f, ProjectTexts& t) {
        t.title = string_at(entries[f][i], "name");
        t.description = with_highlights(entries[f][i], "description");
      });
      // A keyword that no skill group lists becomes a skill of no category, so that the tag names one.
      std::unordered_set<std::string_view> tagged;
      for (const JsonValue* v : once_names(entries, i, path).kept) {
        const std::string& keyword = v->text;
        if (!skill_names_.contains(keyword)) add_skill(out_.site.skills, keyword);
        if (tagged.insert(keyword).second) p.tags.push_back({keyword, {}});
      }
    }
  }

  // False when the site has the skill already: it names each skill once, in the first group that lists it.
  bool add_skill(std::vector<Skill>& skills, const std::string& name) {
    if (!skill_names_.insert(name).second) return false;
    Skill& s = skills.emplace_back();
    s.id = static_cast<std::int32_t>(skill_names_.size());
    s.fields.skill = name;
    return true;
  }

  std::vector<File> files_;
  bool readable_ = true;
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
