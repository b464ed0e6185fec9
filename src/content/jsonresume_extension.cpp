#include "content/jsonresume_extension.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include "content/failure.hpp"
#include "content/problem.hpp"

namespace content {

namespace {

namespace json = boost::json;

template <class Fields>
using Members = boost::describe::describe_members<Fields, boost::describe::mod_public>;

const json::object* as_object(const json::value* v) {
  return v ? v->if_object() : nullptr;
}

const json::value* find(const json::object* o, std::string_view key) {
  if (!o) return nullptr;
  const auto it = o->find(key);
  return it == o->end() ? nullptr : &it->value();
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

class Reader {
 public:
  Reader(Conversion& c, const std::vector<json::value>& roots, const std::vector<ResumeFile>& files)
      : c_(c), roots_(roots), files_(files) {}

  void run() {
    profile();
    entries(c_.site.education, "education");
    entries(c_.site.experience, "work");
    entries(c_.site.projects, "projects");
    entries(c_.site.categories, "skills");
    skills();
    languages();
    for (std::size_t f = 0; f < files_.size(); ++f) {
      const json::object* meta = as_object(find(&roots_[f].get_object(), "meta"));
      const bool only_ours = meta && meta->size() == 1 && meta->contains(k_extension);
      std::erase_if(c_.unplaced[f], [&](const Unplaced& u) {
        return u.path.ends_with("." + std::string(k_extension)) || (only_ours && u.path == "meta");
      });
    }
  }

 private:
  [[noreturn]] void wrong(std::size_t file, const std::string& where, std::string_view expected) const {
    throw Failure(files_[file].name + ": " + where + ": " + std::string(expected) +
                  " (as to-jsonresume writes it)");
  }

  // The extension of a file's entry `path`, or null.
  const json::object* extension(std::size_t file, const json::value* entry, const std::string& path) const {
    const json::value* v = find(as_object(entry), k_extension);
    if (!v) return nullptr;
    if (!v->is_object()) wrong(file, path + "." + std::string(k_extension), "an object");
    return &v->get_object();
  }

  // Entry i of a file's section, or null.
  const json::value* entry(std::size_t file, std::string_view section, std::size_t i) const {
    const json::value* list = find(&roots_[file].get_object(), section);
    if (!list || !list->is_array() || i >= list->get_array().size()) return nullptr;
    return &list->get_array()[i];
  }

  void decode(std::size_t file, const json::value& v, std::string& out, const std::string& where) const {
    if (!v.is_string()) wrong(file, where, "a text");
    out = v.get_string();
  }
  void decode(std::size_t file, const json::value& v, Text& out, const std::string& where) const {
    if (v.is_null())
      out.reset();
    else if (v.is_string())
      out = std::string(v.get_string());
    else
      wrong(file, where, "a text or null");
  }
  void decode(std::size_t file, const json::value& v, When& out, const std::string& where) const {
    if (v.is_null()) {
      out.reset();
      return;
    }
    if (!v.is_string()) wrong(file, where, "a date (YYYY-MM-DD) or null");
    std::string why;
    out = parse_day(std::string_view(v.get_string()), why);
    if (!out) wrong(file, where, why);
  }
  void decode(std::size_t file, const json::value& v, std::optional<bool>& out,
              const std::string& where) const {
    if (v.is_null())
      out.reset();
    else if (v.is_bool())
      out = v.get_bool();
    else
      wrong(file, where, "true, false or null");
  }

  template <class Fields>
  void take(std::size_t file, const json::object& ext, Fields& fields, const std::string& path) const {
    boost::mp11::mp_for_each<Members<Fields>>([&](auto d) {
      if (const json::value* v = find(&ext, d.name)) decode(file, *v, fields.*d.pointer, path + "." + d.name);
    });
  }

  std::optional<std::int32_t> id(std::size_t file, const json::object* ext, const std::string& path) const {
    const json::value* v = find(ext, "id");
    if (!v) return std::nullopt;
    // A JSON number is held as int64 when it fits, as the parser reads it.
    const std::int64_t n = v->is_int64() ? v->get_int64() : std::numeric_limits<std::int64_t>::max();
    if (!v->is_number() || v->is_double() || n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max())
      wrong(file, path + ".id", "a whole number of 32 bits");
    return static_cast<std::int32_t>(n);
  }

  // The texts of file `file`'s language: overridden where its extension says, gone where it says false.
  template <class E>
  void texts(std::size_t file, const json::object& ext, E& e, const std::string& path) const {
    const json::value* t = find(&ext, "texts");
    if (!t) return;
    const std::string at = path + ".texts";
    auto it = std::find_if(e.texts.begin(), e.texts.end(),
                           [&](const auto& x) { return x.url_name == files_[file].url_name; });
    if (it == e.texts.end()) return;
    if (t->is_bool() && !t->get_bool())
      e.texts.erase(it);
    else if (t->is_object())
      take(file, t->get_object(), it->fields, at);
    else
      wrong(file, at, "false, or an object of texts");
  }

  void profile() {
    if (!c_.site.profile) return;
    for (std::size_t f = 0; f < files_.size(); ++f) {
      const std::string path = "basics." + std::string(k_extension);
      const json::object* ext = extension(f, find(&roots_[f].get_object(), "basics"), "basics");
      if (!ext) continue;
      // What the site holds once comes from the first file, as the JSON Resume fields do.
      if (f == 0) take(f, *ext, c_.site.profile->fields, path);
      texts(f, *ext, *c_.site.profile, path);
    }
  }

  template <class E>
  void entries(std::vector<E>& list, std::string_view section) {
    Ids ids;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string at = element(section, i);
      const std::string path = at + "." + std::string(k_extension);
      const json::object* first = extension(0, entry(0, section, i), at);
      ids.add(id(0, first, path));
      if (first) take(0, *first, list[i].fields, path);
      for (std::size_t f = 0; f < files_.size(); ++f)
        if (const json::object* ext = f == 0 ? first : extension(f, entry(f, section, i), at))
          texts(f, *ext, list[i], path);
    }
    ids.apply(list, [](auto& l, std::size_t i) -> std::int32_t& { return l[i].id; });
  }

  // A skill's fields by its name, from the first file: each skill group's, and the meta's for the skills of
  // no category. Those without a name cannot be a keyword, and stand in the member alone.
  void skills() {
    struct Given {
      const json::object* ext;
      std::string path;
      bool used = false;
    };
    Ids ids;
    std::map<std::string, Given> named;
    std::vector<Given> unnamed;
    std::vector<std::vector<Skill>*> unnamed_list;
    const auto collect = [&](const json::object* ext, const std::string& path, std::vector<Skill>& list) {
      const json::value* v = find(ext, "skills");
      if (!v) return;
      if (!v->is_array()) wrong(0, path + ".skills", "a list of skills");
      for (std::size_t k = 0; k < v->get_array().size(); ++k) {
        const std::string at = element(path + ".skills", k);
        const json::object* s = v->get_array()[k].if_object();
        if (!s) wrong(0, at, "an object");
        // Checked here, where it is read or not: a skill the keywords no longer name is left out.
        SkillFields fields;
        take(0, *s, fields, at);
        ids.reserve(id(0, s, at));
        const json::value* name = find(s, "skill");
        if (name && name->is_string() && !name->get_string().empty()) {
          named.emplace(std::string(name->get_string()), Given{s, at});
        } else {
          unnamed.push_back({s, at});
          unnamed_list.push_back(&list);
        }
      }
    };
    for (std::size_t i = 0; i < c_.site.categories.size(); ++i) {
      const std::string at = element("skills", i);
      collect(extension(0, entry(0, "skills", i), at), at + "." + std::string(k_extension),
              c_.site.categories[i].skills);
    }
    collect(extension(0, find(&roots_[0].get_object(), "meta"), "meta"), "meta." + std::string(k_extension),
            c_.site.skills);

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
    std::map<std::string, std::pair<const json::object*, std::string>> by_url_name;
    const json::value* list = find(&roots_[0].get_object(), "languages");
    if (list && list->is_array())
      for (std::size_t k = 0; k < list->get_array().size(); ++k) {
        const std::string at = element("languages", k);
        const json::object* ext = extension(0, &list->get_array()[k], at);
        const json::value* url_name = find(ext, "url_name");
        if (!url_name) continue;
        if (!url_name->is_string()) wrong(0, at + "." + std::string(k_extension) + ".url_name", "a text");
        by_url_name.emplace(std::string(url_name->get_string()),
                            std::pair{ext, at + "." + std::string(k_extension)});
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
  const std::vector<json::value>& roots_;
  const std::vector<ResumeFile>& files_;
};

}  // namespace

std::optional<std::string> extension_url_name(const json::object* language) {
  const json::object* ext = as_object(find(language, k_extension));
  const json::value* v = find(ext, "url_name");
  if (!v || !v->is_string() || v->get_string().empty()) return std::nullopt;
  return std::string(v->get_string());
}

void restore_extension(Conversion& conversion, const std::vector<json::value>& roots,
                       const std::vector<ResumeFile>& files) {
  Reader(conversion, roots, files).run();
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
