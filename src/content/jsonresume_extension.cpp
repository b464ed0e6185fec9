#include "content/jsonresume_extension.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <type_traits>

#include "content/jsonresume.hpp"
#include "content/problem.hpp"

namespace content {

namespace {

namespace json = boost::json;
using Kind = JsonValue::Kind;

template <class Fields>
using Members = boost::describe::describe_members<Fields, boost::describe::mod_public>;

// The value of `key` in `o` when `o` is an object that has it, null included; the first, when given twice
// (the format's check refuses that).
const JsonValue* find(const JsonValue* o, std::string_view key) {
  if (!o || o->kind != Kind::object) return nullptr;
  for (const JsonValue::Member& m : o->members)
    if (m.key == key) return &m.value;
  return nullptr;
}

// The keys a member's object may hold: the fields' and `extra`.
template <class Fields>
std::vector<std::string_view> keys_of(std::initializer_list<std::string_view> extra) {
  std::vector<std::string_view> keys(extra);
  boost::mp11::mp_for_each<Members<Fields>>([&](auto d) { keys.push_back(d.name); });
  return keys;
}

// The ids an extension gives a table's entries, in their order: an entry without one, or with one an
// earlier entry took (a copied entry), gets a new one above them all. Where no entry has one, the
// conversion's own ids stand.
class Ids {
 public:
  void add(std::optional<std::int32_t> id) { given_.push_back(id); }
  // An id the member gave an entry that is no more: no new one takes it.
  void reserve(std::optional<std::int32_t> id) {
    if (id) top_ = std::max(top_, *id);
  }

  template <class List, class IdOf>
  void apply(List& list, IdOf id_of) const {
    if (std::none_of(given_.begin(), given_.end(), [](const auto& id) { return id.has_value(); })) return;
    std::int32_t top = top_;
    for (const auto& id : given_)
      if (id) top = std::max(top, *id);
    std::set<std::int32_t> taken;
    for (std::size_t i = 0; i < given_.size(); ++i)
      id_of(list, i) = given_[i] && taken.insert(*given_[i]).second ? *given_[i] : ++top;
  }

 private:
  std::vector<std::optional<std::int32_t>> given_;
  std::int32_t top_ = 0;
};

// Reads every file's members, each value checked where it stands; the conversion takes the first file's
// (and each file's texts). A value read twice (a skill is found by its name, then placed) is named once.
class Reader {
 public:
  Reader(Conversion& c, const std::vector<ExtensionFile>& files) : c_(c), files_(files) {}

  void run() {
    profile();
    entries(c_.site.education, "education");
    entries(c_.site.experience, "work");
    entries(c_.site.projects, "projects");
    entries(c_.site.categories, "skills");
    skills();
    languages();
  }

 private:
  void wrong(std::size_t file, const JsonValue& v, const std::string& where, std::string_view expected) {
    problem(file, v, where,
            "expected " + std::string(expected) + " (as to-jsonresume writes it), found " + described(v));
  }

  void problem(std::size_t file, const JsonValue& v, const std::string& where, std::string message) {
    if (!said_.insert(&v).second) return;
    files_[file].found->errors.push_back({files_[file].lines->at(v.at), where, std::move(message)});
  }

  // A key that no member holds where this one stands: a later tool's, or a typing mistake.
  void known(std::size_t file, const JsonValue& o, const std::vector<std::string_view>& keys,
             const std::string& path) {
    for (const JsonValue::Member& m : o.members) {
      if (std::find(keys.begin(), keys.end(), m.key) != keys.end() || !said_.insert(&m.value).second)
        continue;
      std::string message = "warning: not a key of this " + std::string(k_extension) +
                            " member as to-jsonresume writes it: passed by";
      if (const std::string_view near = nearest(m.key, keys); !near.empty())
        message.append(" (did you mean ").append(near).append("?)");
      files_[file].found->warnings.push_back(
          {files_[file].lines->at(m.key_at), path + "." + m.key, std::move(message)});
    }
  }

  const JsonValue& root(std::size_t file) const { return *files_[file].root; }

  // The extension of a file's entry `path`, or null.
  const JsonValue* extension(std::size_t file, const JsonValue* entry, const std::string& path) {
    const JsonValue* v = find(entry, k_extension);
    if (!v || v->kind == Kind::null) return nullptr;
    if (v->kind != Kind::object) {
      wrong(file, *v, path + "." + std::string(k_extension), "an object ({…})");
      return nullptr;
    }
    return v;
  }

  // Each file's list `section`, looked up once: a file may hold a million keys beside it.
  std::vector<const JsonValue*> lists(std::string_view section) const {
    std::vector<const JsonValue*> out;
    for (std::size_t f = 0; f < files_.size(); ++f) {
      const JsonValue* list = find(&root(f), section);
      out.push_back(list && list->kind == Kind::array ? list : nullptr);
    }
    return out;
  }

  // Entry i of a list, or null.
  static const JsonValue* entry(const JsonValue* list, std::size_t i) {
    return list && i < list->items.size() ? &list->items[i] : nullptr;
  }

  // False, after an error, for a text the database cannot store.
  bool storable(std::size_t file, const JsonValue& v, const std::string& where) {
    if (v.text.find('\0') == std::string::npos) return true;
    problem(file, v, where, "a text cannot hold the character U+0000 (\\u0000)");
    return false;
  }

  void decode(std::size_t file, const JsonValue& v, std::string& out, const std::string& where) {
    if (v.kind != Kind::string)
      wrong(file, v, where, "a text (\"…\")");
    else if (storable(file, v, where))
      out = v.text;
  }
  void decode(std::size_t file, const JsonValue& v, Text& out, const std::string& where) {
    if (v.kind == Kind::null)
      out.reset();
    else if (v.kind != Kind::string)
      wrong(file, v, where, "a text (\"…\") or null");
    else if (storable(file, v, where))
      out = v.text;
  }
  void decode(std::size_t file, const JsonValue& v, When& out, const std::string& where) {
    if (v.kind == Kind::null) {
      out.reset();
      return;
    }
    if (v.kind != Kind::string) {
      wrong(file, v, where, "a date (\"2019-03-01\") or null");
      return;
    }
    std::string why;
    if (const When day = parse_day(v.text, why))
      out = day;
    else
      problem(file, v, where, short_quoted(v.text) + ": " + why);
  }
  void decode(std::size_t file, const JsonValue& v, std::optional<bool>& out, const std::string& where) {
    if (v.kind == Kind::null)
      out.reset();
    else if (v.kind == Kind::boolean)
      out = v.text == "true";
    else
      wrong(file, v, where, "true, false or null");
  }

  template <class Fields>
  void take(std::size_t file, const JsonValue& ext, Fields& fields, const std::string& path) {
    boost::mp11::mp_for_each<Members<Fields>>([&](auto d) {
      if (const JsonValue* v = find(&ext, d.name)) decode(file, *v, fields.*d.pointer, path + "." + d.name);
    });
  }

  // Checked as take() checks them, for a file whose fields the conversion takes from another.
  template <class Fields>
  void check(std::size_t file, const JsonValue& ext, const std::string& path) {
    Fields ignored;
    take(file, ext, ignored, path);
  }

  std::optional<std::int32_t> id(std::size_t file, const JsonValue* ext, const std::string& path) {
    const JsonValue* v = find(ext, "id");
    if (!v || v->kind == Kind::null) return std::nullopt;
    // As written: an exponent or a fraction is no id, even where it names a whole number.
    std::int32_t n = 0;
    const char* end = v->text.data() + v->text.size();
    const auto [ptr, ec] = std::from_chars(v->text.data(), end, n);
    const bool whole = v->kind == Kind::number && ec == std::errc() && ptr == end &&
                       v->text.find_first_not_of("-0123456789") == std::string::npos;
    if (!whole) {
      wrong(file, *v, path + ".id", "a whole number of 32 bits");
      return std::nullopt;
    }
    return n;
  }

  // The texts of file `file`'s language: overridden where its extension says, gone where it says false.
  template <class E>
  void texts(std::size_t file, const JsonValue& ext, E& e, const std::string& path) {
    using TextFields = decltype(e.texts.front().fields);
    const JsonValue* t = find(&ext, "texts");
    if (!t || t->kind == Kind::null) return;
    const std::string at = path + ".texts";
    auto it = std::find_if(e.texts.begin(), e.texts.end(),
                           [&](const auto& x) { return x.url_name == files_[file].url_name; });
    if (t->kind == Kind::boolean && t->text == "false") {
      if (it != e.texts.end()) e.texts.erase(it);
    } else if (t->kind == Kind::object) {
      known(file, *t, keys_of<TextFields>({}), at);
      if (it != e.texts.end())
        take(file, *t, it->fields, at);
      else
        check<TextFields>(file, *t, at);
    } else {
      wrong(file, *t, at, "false, or an object of texts");
    }
  }

  void profile() {
    if (!c_.site.profile) return;
    const std::string path = "basics." + std::string(k_extension);
    for (std::size_t f = 0; f < files_.size(); ++f) {
      const JsonValue* ext = extension(f, find(&root(f), "basics"), "basics");
      if (!ext) continue;
      known(f, *ext, keys_of<InfoFields>({"texts"}), path);
      // What the site holds once comes from the first file, as the JSON Resume fields do.
      if (f == 0)
        take(f, *ext, c_.site.profile->fields, path);
      else
        check<InfoFields>(f, *ext, path);
      texts(f, *ext, *c_.site.profile, path);
    }
  }

  template <class E>
  void entries(std::vector<E>& list, std::string_view section) {
    using Fields = decltype(list.front().fields);
    const std::vector<std::string_view> keys = std::is_same_v<E, Category>
                                                   ? keys_of<Fields>({"id", "texts", "skills"})
                                                   : keys_of<Fields>({"id", "texts"});
    const std::vector<const JsonValue*> sections = lists(section);
    Ids ids;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string at = element(section, i);
      const std::string path = at + "." + std::string(k_extension);
      for (std::size_t f = 0; f < files_.size(); ++f) {
        const JsonValue* ext = extension(f, entry(sections[f], i), at);
        const std::optional<std::int32_t> given = id(f, ext, path);
        if (f == 0) ids.add(given);
        if (!ext) continue;
        known(f, *ext, keys, path);
        if (f == 0)
          take(f, *ext, list[i].fields, path);
        else
          check<Fields>(f, *ext, path);
        texts(f, *ext, list[i], path);
      }
    }
    ids.apply(list, [](auto& l, std::size_t i) -> std::int32_t& { return l[i].id; });
  }

  // A skill's fields by its name, from the first file: each skill group's, and the meta's for the skills of
  // no category. Those without a name cannot be a keyword, and stand in the member alone. The other files'
  // are checked.
  void skills() {
    struct Given {
      const JsonValue* ext;
      std::string path;
      bool used = false;
    };
    Ids ids;
    std::map<std::string, Given> named;
    std::vector<Given> unnamed;
    std::vector<std::vector<Skill>*> unnamed_list;
    const std::vector<std::string_view> keys = keys_of<SkillFields>({"id"});
    // `list` null: only checked.
    const auto collect = [&](std::size_t f, const JsonValue* ext, const std::string& path,
                             std::vector<Skill>* list) {
      const JsonValue* v = find(ext, "skills");
      if (!v || v->kind == Kind::null) return;
      if (v->kind != Kind::array) return wrong(f, *v, path + ".skills", "a list of skills ([{…}, …])");
      for (std::size_t k = 0; k < v->items.size(); ++k) {
        const std::string at = element(path + ".skills", k);
        const JsonValue& s = v->items[k];
        if (s.kind != Kind::object) {
          wrong(f, s, at, "an object ({…})");
          continue;
        }
        // Checked here, where it is read or not: a skill the keywords no longer name is left out.
        known(f, s, keys, at);
        check<SkillFields>(f, s, at);
        const std::optional<std::int32_t> given = id(f, &s, at);
        if (!list) continue;
        ids.reserve(given);
        const JsonValue* name = find(&s, "skill");
        if (name && name->kind == Kind::string && !name->text.empty()) {
          named.emplace(name->text, Given{&s, at});
        } else {
          unnamed.push_back({&s, at});
          unnamed_list.push_back(list);
        }
      }
    };
    const std::vector<const JsonValue*> groups = lists("skills");
    for (std::size_t f = 0; f < files_.size(); ++f) {
      for (std::size_t i = 0; i < c_.site.categories.size(); ++i) {
        const std::string at = element("skills", i);
        collect(f, extension(f, entry(groups[f], i), at), at + "." + std::string(k_extension),
                f == 0 ? &c_.site.categories[i].skills : nullptr);
      }
      const std::string meta = "meta." + std::string(k_extension);
      const JsonValue* ext = extension(f, find(&root(f), "meta"), "meta");
      if (ext) known(f, *ext, {"skills"}, meta);
      collect(f, ext, meta, f == 0 ? &c_.site.skills : nullptr);
    }

    // The skills the keywords made, with their fields; then those no keyword names: a skill of no category
    // that no project names, and the unnamed. A skill group's that its keywords no longer name was taken
    // out by the owner.
    const auto given_of = [&](const Skill& s) -> Given* {
      const auto it = s.fields.skill ? named.find(*s.fields.skill) : named.end();
      return it == named.end() ? nullptr : &it->second;
    };
    for (Category& c : c_.site.categories)
      for (Skill& s : c.skills)
        if (Given* g = given_of(s)) g->used = true;
    for (Skill& s : c_.site.skills)
      if (Given* g = given_of(s)) g->used = true;
    std::map<std::pair<const std::vector<Skill>*, std::size_t>, const Given*> appended;
    const auto append = [&](std::vector<Skill>& list, const Given& g) {
      appended[{&list, list.size()}] = &g;
      list.emplace_back();
    };
    for (auto& [name, g] : named)
      if (!g.used && g.path.starts_with("meta.")) append(c_.site.skills, g);
    for (std::size_t k = 0; k < unnamed.size(); ++k) append(*unnamed_list[k], unnamed[k]);

    std::vector<Skill*> order;
    const auto visit = [&](std::vector<Skill>& list) {
      for (std::size_t k = 0; k < list.size(); ++k) {
        const auto it = appended.find({&list, k});
        const Given* g = it != appended.end() ? it->second : given_of(list[k]);
        if (g) take(0, *g->ext, list[k].fields, g->path);
        ids.add(g ? id(0, g->ext, g->path) : std::nullopt);
        order.push_back(&list[k]);
      }
    };
    for (Category& c : c_.site.categories) visit(c.skills);
    visit(c_.site.skills);
    ids.apply(order, [](auto& l, std::size_t i) -> std::int32_t& { return l[i]->id; });
    // In id order, as the site lists them: the unnamed, which no keyword places, among the others.
    if (!named.empty() || !unnamed.empty()) {
      const auto by_id = [](const Skill& a, const Skill& b) { return a.id < b.id; };
      for (Category& c : c_.site.categories) std::stable_sort(c.skills.begin(), c.skills.end(), by_id);
      std::stable_sort(c_.site.skills.begin(), c_.site.skills.end(), by_id);
    }
  }

  // Each language by the url_name its member gives, which the conversion took for it.
  void languages() {
    std::map<std::string, std::pair<const JsonValue*, std::string>> by_url_name;
    const std::vector<std::string_view> keys = keys_of<LanguageFields>({"id"});
    for (std::size_t f = 0; f < files_.size(); ++f) {
      const JsonValue* list = find(&root(f), "languages");
      if (!list || list->kind != Kind::array) continue;
      for (std::size_t k = 0; k < list->items.size(); ++k) {
        const std::string at = element("languages", k);
        const std::string path = at + "." + std::string(k_extension);
        const JsonValue* ext = extension(f, &list->items[k], at);
        if (!ext) continue;
        known(f, *ext, keys, path);
        check<LanguageFields>(f, *ext, path);
        id(f, ext, path);
        const JsonValue* url_name = find(ext, "url_name");
        if (f == 0 && url_name && url_name->kind == Kind::string)
          by_url_name.emplace(url_name->text, std::pair{ext, path});
      }
    }
    if (by_url_name.empty()) return;
    Ids ids;
    for (Language& l : c_.site.languages) {
      const auto it = by_url_name.find(l.fields.url_name);
      if (it != by_url_name.end()) take(0, *it->second.first, l.fields, it->second.second);
      ids.add(it == by_url_name.end() ? std::nullopt : id(0, it->second.first, it->second.second));
    }
    ids.apply(c_.site.languages, [](auto& l, std::size_t i) -> std::int32_t& { return l[i].id; });
    // In id order, as the site holds them: its first text language is its default.
    std::stable_sort(c_.site.languages.begin(), c_.site.languages.end(),
                     [](const Language& a, const Language& b) { return a.id < b.id; });
  }

  Conversion& c_;
  const std::vector<ExtensionFile>& files_;
  std::set<const JsonValue*> said_;
};

}  // namespace

std::optional<std::string> extension_url_name(const JsonValue* language) {
  const JsonValue* v = find(find(language, k_extension), "url_name");
  if (!v || v->kind != Kind::string || v->text.empty()) return std::nullopt;
  return v->text;
}

void restore_extension(Conversion& conversion, const std::vector<ExtensionFile>& files) {
  Reader(conversion, files).run();
}

json::value extension_value(const std::string& v) {
  return json::string(v);
}

json::value extension_value(const Text& v) {
  return v ? json::value(json::string(*v)) : json::value(nullptr);
}

json::value extension_value(const When& v) {
  return v ? json::value(json::string(day_text(*v))) : json::value(nullptr);
}

json::value extension_value(const std::optional<bool>& v) {
  return v ? json::value(*v) : json::value(nullptr);
}

}  // namespace content
