#include "content/database.hpp"

#include <algorithm>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <charconv>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <type_traits>

#include "content/problem.hpp"
#include "env/dotenv.hpp"
#include "pg/result.hpp"
#include "pg/settings.hpp"

namespace content {

namespace {

// Taken for the length of a publish's transaction, so that two publishes never interleave.
constexpr const char* k_lock = "SELECT pg_advisory_xact_lock(8531286366325945701)";  // "vitae-cn"

// Parents before children: the order of loading; deleting goes the other way. Each with its key, by which
// a row is the same row with other values (the profile's single row has none).
struct Table {
  const char* name;
  std::vector<const char*> key;
};
const Table k_tables[] = {
    {"languages", {"id"}},
    {"info", {}},
    {"info_text", {"lang_id"}},
    {"education", {"id"}},
    {"education_text", {"education_id", "lang_id"}},
    {"experience", {"id"}},
    {"experience_text", {"experience_id", "lang_id"}},
    {"project", {"id"}},
    {"project_text", {"project_id", "lang_id"}},
    {"categories", {"id"}},
    {"categories_text", {"category_id", "lang_id"}},
    {"skills", {"id"}},
    {"project_tags", {"project_id", "skills_id"}},
};

// Set while a publish runs: the owner's interruption, after which no statement starts.
thread_local const volatile std::sig_atomic_t* t_stop = nullptr;

void stop_if_asked() {
  if (t_stop && *t_stop) throw Failure("interrupted");
}

using pg::Result;

// libpq's message for the connection's last failure, without its closing newlines.
std::string libpq_message(PGconn* db) {
  std::string message = PQerrorMessage(db);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return message;
}

std::string field(const PGresult* r, int code) {
  const char* value = PQresultErrorField(r, code);
  return value ? value : "";
}

Failure failure(PGconn* db, const PGresult* r, const std::string& where = {}) {
  std::string message = r ? field(r, PG_DIAG_MESSAGE_PRIMARY) : "";
  if (message.empty()) message = libpq_message(db);
  if (r) {
    if (const std::string detail = field(r, PG_DIAG_MESSAGE_DETAIL); !detail.empty())
      message += " (" + detail + ")";
    if (field(r, PG_DIAG_SQLSTATE) == "42501")
      message +=
          "; publish connects as a role that may write the content tables, such as their owner "
          "(the service's role may only read them)";
  }
  return Failure(where.empty() ? message : where + ": " + message);
}

Result exec(PGconn* db, const std::string& sql, ExecStatusType expected = PGRES_COMMAND_OK,
            const std::string& where = {}) {
  stop_if_asked();
  Result r(PQexec(db, sql.c_str()));
  if (PQresultStatus(r.get()) != expected) throw failure(db, r.get(), where);
  return r;
}

template <class Fields>
using Members = boost::describe::describe_members<Fields, boost::describe::mod_public>;

template <class Fields>
std::string column_list() {
  std::string list;
  boost::mp11::mp_for_each<Members<Fields>>([&](auto d) {
    if (!list.empty()) list += ", ";
    list += d.name;
  });
  return list;
}

// One table's rows in COPY's text format, and where in the site file each row came from.
class Copy {
 public:
  Copy(std::string table, std::string columns) : table_(std::move(table)), columns_(std::move(columns)) {}

  void row(Mark at, std::string path) {
    if (!rows_.empty()) data_ += '\n';
    rows_.push_back({at, std::move(path), {}});
    first_ = true;
  }

  void put(std::int32_t v) { next() += std::to_string(v); }
  void put(const std::string& v) {
    auto& out = next();
    for (const char c : v) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += c;
      }
    }
  }
  void put(const Day& v) { next() += day_pg_text(v); }
  void put(bool v) { next() += v ? 't' : 'f'; }
  template <class T>
  void put(const std::optional<T>& v) {
    if (v)
      put(*v);
    else
      next() += "\\N";
  }
  template <class Fields>
  void put_fields(const Fields& f) {
    boost::mp11::mp_for_each<Members<Fields>>([&](auto d) { put(f.*d.pointer); });
  }

  // The row as one text, to compare entries by value.
  const std::string& text() const { return data_; }

  void send(PGconn* db, const std::string& file) const {
    stop_if_asked();
    Result started(PQexec(db, ("COPY new_" + table_ + " (" + columns_ + ") FROM STDIN").c_str()));
    if (PQresultStatus(started.get()) != PGRES_COPY_IN) throw failure(db, started.get());
    std::string data = data_;
    if (!rows_.empty()) data += '\n';
    if (PQputCopyData(db, data.data(), static_cast<int>(data.size())) != 1 || PQputCopyEnd(db, nullptr) != 1)
      throw failure(db, nullptr);
    std::optional<Failure> failed;
    while (PGresult* raw = PQgetResult(db)) {
      Result r(raw);
      if (PQresultStatus(raw) != PGRES_COMMAND_OK && !failed) {
        // The rows are staged in a table of the same shape; the message names the table they are for.
        std::string message = failure(db, raw, where(raw, file)).what();
        const std::string staged = "\"new_" + table_ + "\"";
        if (const auto at = message.find(staged); at != std::string::npos)
          message.replace(at, staged.size(), "\"" + table_ + "\"");
        failed.emplace(message);
      }
    }
    if (failed) throw *failed;
  }

 private:
  std::string& next() {
    if (!first_) data_ += '\t';
    first_ = false;
    return data_;
  }

  // The entry of the row that COPY names in its error context ("COPY project_tags, line 21: …").
  std::string where(const PGresult* r, const std::string& file) const {
    const std::string context = field(r, PG_DIAG_CONTEXT);
    const std::string copy = "COPY new_" + table_ + ", line ";
    const auto found = context.find(copy);
    const auto at = found == std::string::npos ? found : found + copy.size() - 7;
    std::size_t line = 0;
    if (at != std::string::npos) {
      const char* begin = context.data() + at + 7;
      std::from_chars(begin, context.data() + context.size(), line);
    }
    if (line == 0 || line > rows_.size()) return "publishing " + table_;
    std::string text = format_problems(file, {rows_[line - 1]});
    text.resize(text.size() - 3);  // the empty message and its ": " separator go
    return text + " (table " + table_ + ")";
  }

  std::string table_;
  std::string columns_;
  std::string data_;
  std::vector<Problem> rows_;
  bool first_ = true;
};

class Loader {
 public:
  Loader(const Site& site) {
    for (const Language& l : site.languages) language_ids_[l.fields.url_name] = l.id;
    for (const Category& c : site.categories)
      for (const Skill& s : c.skills)
        if (s.fields.skill) skill_ids_.emplace(*s.fields.skill, s.id);
    for (const Skill& s : site.skills)
      if (s.fields.skill) skill_ids_.emplace(*s.fields.skill, s.id);
  }

  std::vector<Copy> copies(const Site& site) {
    std::vector<Copy> out;
    out.reserve(std::size(k_tables));  // the references below stay valid
    Copy& languages = out.emplace_back("languages", "id, " + column_list<LanguageFields>());
    for (std::size_t i = 0; i < site.languages.size(); ++i) {
      const Language& l = site.languages[i];
      languages.row(l.at, element("languages", i));
      languages.put(l.id);
      languages.put_fields(l.fields);
    }

    Copy& info = out.emplace_back("info", column_list<InfoFields>());
    Copy& info_text = out.emplace_back("info_text", "lang_id, " + column_list<InfoTexts>());
    if (site.profile) {
      info.row(site.profile->at, "profile");
      info.put_fields(site.profile->fields);
      texts(info_text, site.profile->texts, "profile", std::nullopt);
    }
    entries(out, "education", "education_id", site.education, "education");
    entries(out, "experience", "experience_id", site.experience, "experience");
    entries(out, "project", "project_id", site.projects, "projects");
    entries(out, "categories", "category_id", site.categories, "categories");

    // In id order, as the file lists them by category: the service's queries that do not order their rows
    // meet skills in the order they were stored, and an export lists them by id.
    struct Placed {
      const Skill* skill;
      std::optional<std::int32_t> category;
      std::string path;
    };
    std::vector<Placed> placed;
    for (std::size_t c = 0; c < site.categories.size(); ++c)
      for (std::size_t i = 0; i < site.categories[c].skills.size(); ++i)
        placed.push_back({&site.categories[c].skills[i], site.categories[c].id,
                          element(element("categories", c) + ".skills", i)});
    for (std::size_t i = 0; i < site.skills.size(); ++i)
      placed.push_back({&site.skills[i], std::nullopt, element("skills", i)});
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.skill->id < b.skill->id; });
    Copy& skills = out.emplace_back("skills", "id, category_id, " + column_list<SkillFields>());
    for (Placed& p : placed) skill(skills, *p.skill, p.category, std::move(p.path));

    Copy& tags = out.emplace_back("project_tags", "project_id, skills_id");
    for (std::size_t p = 0; p < site.projects.size(); ++p) {
      const Project& project = site.projects[p];
      for (std::size_t t = 0; t < project.tags.size(); ++t) {
        tags.row(project.tags[t].at, element(element("projects", p) + ".tags", t));
        tags.put(project.id);
        tags.put(skill_ids_.at(project.tags[t].skill));
      }
    }
    return out;
  }

 private:
  template <class E>
  void entries(std::vector<Copy>& out, const std::string& table, const std::string& parent_column,
               const std::vector<E>& list, std::string_view name) {
    using Fields = decltype(E::fields);
    using TextFields = decltype(E::texts.front().fields);
    Copy& rows = out.emplace_back(table, "id, " + column_list<Fields>());
    Copy& texts_copy =
        out.emplace_back(table + "_text", parent_column + ", lang_id, " + column_list<TextFields>());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const E& e = list[i];
      const std::string path = element(name, i);
      rows.row(e.at, path);
      rows.put(e.id);
      rows.put_fields(e.fields);
      texts(texts_copy, e.texts, path, e.id);
    }
  }

  template <class T>
  void texts(Copy& copy, const std::vector<T>& texts, const std::string& path,
             std::optional<std::int32_t> parent) {
    for (const T& t : texts) {
      copy.row(t.at, path + ".texts." + t.url_name);
      if (parent) copy.put(*parent);
      copy.put(language_ids_.at(t.url_name));
      copy.put_fields(t.fields);
    }
  }

  void skill(Copy& copy, const Skill& s, std::optional<std::int32_t> category, std::string path) {
    copy.row(s.at, std::move(path));
    copy.put(s.id);
    copy.put(category);
    copy.put_fields(s.fields);
  }

  std::map<std::string, std::int32_t> language_ids_;
  std::map<std::string, std::int32_t> skill_ids_;
};

std::int32_t read_int(const Result& r, int row, int column) {
  std::int32_t value = 0;
  const std::string_view text = r.value(row, column);
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

void read_value(const Result& r, int row, int column, std::string& out) {
  out = r.value(row, column);
}
void read_value(const Result& r, int row, int column, Text& out) {
  if (r.is_null(row, column))
    out.reset();
  else
    out = r.value(row, column);
}
void read_value(const Result& r, int row, int column, When& out) {
  if (r.is_null(row, column)) {
    out.reset();
    return;
  }
  const std::string text(r.value(row, column));
  out = day_from_pg_text(text);
  if (!out) throw Failure("the database sent a date in a form not expected: " + text);
}
void read_value(const Result& r, int row, int column, std::optional<bool>& out) {
  if (r.is_null(row, column))
    out.reset();
  else
    out = r.value(row, column) == "t";
}

template <class Fields>
void read_fields(const Result& r, int row, int first_column, Fields& f) {
  int column = first_column;
  boost::mp11::mp_for_each<Members<Fields>>([&](auto d) { read_value(r, row, column++, f.*d.pointer); });
}

Result select(PGconn* db, const std::string& columns, const std::string& table, const std::string& order) {
  return exec(db, "SELECT " + columns + " FROM public." + table + " ORDER BY " + order, PGRES_TUPLES_OK);
}

// A table's entries with their texts, in id order, every id given.
template <class E>
void read_entries(PGconn* db, std::vector<E>& list, const std::string& table,
                  const std::string& parent_column, const std::map<std::int32_t, std::string>& url_names) {
  using Fields = decltype(E::fields);
  using TextFields = decltype(E::texts.front().fields);
  std::map<std::int32_t, std::size_t> at;
  const Result r = select(db, "id, " + column_list<Fields>(), table, "id");
  for (int i = 0; i < r.rows(); ++i) {
    E& e = list.emplace_back();
    e.id = read_int(r, i, 0);
    e.id_given = true;
    read_fields(r, i, 1, e.fields);
    at[e.id] = list.size() - 1;
  }
  const Result t = select(db, parent_column + ", lang_id, " + column_list<TextFields>(), table + "_text",
                          parent_column + ", lang_id");
  for (int i = 0; i < t.rows(); ++i) {
    auto& text = list[at.at(read_int(t, i, 0))].texts.emplace_back();
    text.url_name = url_names.at(read_int(t, i, 1));
    read_fields(t, i, 2, text.fields);
  }
}

class Exporter {
 public:
  explicit Exporter(PGconn* db) : db_(db) {}

  Site run() {
    Site site;
    {
      const Result r = query("id, " + column_list<LanguageFields>(), "languages", "id");
      for (int i = 0; i < r.rows(); ++i) {
        Language& l = site.languages.emplace_back();
        l.id = read_int(r, i, 0);
        l.id_given = true;
        read_fields(r, i, 1, l.fields);
        url_names_[l.id] = l.fields.url_name;
      }
    }
    {
      Profile profile;
      const Result r = query(column_list<InfoFields>(), "info", "1");
      if (r.rows() > 0) read_fields(r, 0, 0, profile.fields);
      const Result t = query("lang_id, " + column_list<InfoTexts>(), "info_text", "lang_id");
      for (int i = 0; i < t.rows(); ++i) {
        auto& text = profile.texts.emplace_back();
        text.url_name = url_names_.at(read_int(t, i, 0));
        read_fields(t, i, 1, text.fields);
      }
      if (r.rows() > 0 || !profile.texts.empty()) site.profile = std::move(profile);
    }
    entries(site.education, "education", "education_id");
    entries(site.experience, "experience", "experience_id");
    entries(site.projects, "project", "project_id");
    entries(site.categories, "categories", "category_id");

    std::map<std::int32_t, std::size_t> category_at;
    for (std::size_t i = 0; i < site.categories.size(); ++i) category_at[site.categories[i].id] = i;
    std::map<std::int32_t, const Skill*> skills;
    {
      const Result r = query("id, category_id, " + column_list<SkillFields>(), "skills", "id");
      for (int i = 0; i < r.rows(); ++i) {
        Skill s;
        s.id = read_int(r, i, 0);
        s.id_given = true;
        read_fields(r, i, 2, s.fields);
        auto& list =
            r.is_null(i, 1) ? site.skills : site.categories[category_at.at(read_int(r, i, 1))].skills;
        list.push_back(std::move(s));
      }
      for (const Category& c : site.categories)
        for (const Skill& s : c.skills) skills[s.id] = &s;
      for (const Skill& s : site.skills) skills[s.id] = &s;
    }
    {
      // In the order they were stored, which is the order the service's unordered queries meet them in.
      const Result r = query("project_id, skills_id", "project_tags", "project_id, ctid");
      std::map<std::int32_t, std::size_t> project_at;
      for (std::size_t i = 0; i < site.projects.size(); ++i) project_at[site.projects[i].id] = i;
      for (int i = 0; i < r.rows(); ++i) {
        const std::int32_t project = read_int(r, i, 0), skill = read_int(r, i, 1);
        const Skill& s = *skills.at(skill);
        if (!s.fields.skill)
          throw Failure("skill " + std::to_string(skill) + " tags project " + std::to_string(project) +
                        " but has no name, and the site file names the skills a project is tagged with");
        site.projects[project_at.at(project)].tags.push_back({*s.fields.skill, {}});
      }
    }
    return site;
  }

 private:
  Result query(const std::string& columns, const std::string& table, const std::string& order) {
    return select(db_, columns, table, order);
  }

  template <class E>
  void entries(std::vector<E>& list, const std::string& table, const std::string& parent_column) {
    read_entries(db_, list, table, parent_column, url_names_);
  }

  PGconn* db_;
  std::map<std::int32_t, std::string> url_names_;
};

// ---- ids of the entries the file gives none

// An entry's id as publish settles it: the file's, or else found by its keys among the published ones.
// keys[0] says it is the same entry unchanged (or, for a named one, the same name); the others, tried only
// among what is left, each say it is the same entry edited in part.
struct Slot {
  std::int32_t* id;
  bool given;
  Mark at;
  std::string path;
  std::vector<std::string> keys;
};

using Published = std::vector<std::pair<std::int32_t, std::vector<std::string>>>;

template <class Fields>
std::string value_text(const Fields& f) {
  Copy c("", "");
  c.row({}, "");
  c.put_fields(f);
  return c.text();
}

// Every language's texts, in an order of their own.
template <class E>
std::string texts_key(const E& e) {
  std::vector<std::string> texts;
  for (const auto& t : e.texts) {
    const std::string v = value_text(t.fields);
    texts.push_back(std::to_string(t.url_name.size()) + ':' + t.url_name + std::to_string(v.size()) + ':' +
                    v);
  }
  std::sort(texts.begin(), texts.end());
  std::string key;
  for (const std::string& t : texts) key += t + '\n';
  return key;
}

// An entry without a name: the same fields and texts; or, edited, the same texts or the same fields. Empty
// texts or fields say nothing of which entry it is, and are no key ("").
template <class E>
std::vector<std::string> entry_keys(const E& e) {
  const std::string fields = value_text(e.fields), texts = texts_key(e);
  return {fields + '\n' + texts, e.texts.empty() ? "" : "texts " + texts,
          e.fields == decltype(e.fields){} ? "" : "fields " + fields};
}

std::vector<std::string> skill_keys(const Skill& s) {
  SkillFields unnamed = s.fields;
  unnamed.skill.reset();
  return {s.fields.skill ? "name " + *s.fields.skill : "fields " + value_text(s.fields),
          unnamed == SkillFields{} ? "" : value_text(unnamed)};
}

std::vector<std::string> language_keys(const Language& l) {
  return {l.fields.url_name, l.fields.lang + '\n' + l.fields.icon_alpha + '\n' + l.fields.level};
}

std::vector<std::string> category_keys(const Category& c) {
  return {c.fields.name, c.texts.empty() ? "" : texts_key(c)};
}

// Ids the file gives stand. Each other entry takes the lowest published id of its first key that no entry
// of the file claims; then, among what is left, the one published id that alone shares another key with it
// alone; the rest get ids above every published one and every one the file gives. So a published id never
// passes to another entry, and the same file published again changes nothing.
void settle(std::vector<Slot>& slots, const Published& published, std::vector<NewId>& new_ids) {
  std::set<std::int32_t> claimed;
  std::int64_t top = 0;
  for (const Slot& s : slots)
    if (s.given) {
      claimed.insert(*s.id);
      top = std::max<std::int64_t>(top, *s.id);
    }
  std::vector<const std::pair<std::int32_t, std::vector<std::string>>*> left;
  for (const auto& p : published) {
    top = std::max<std::int64_t>(top, p.first);
    if (!claimed.contains(p.first)) left.push_back(&p);
  }
  std::vector<Slot*> open;
  for (Slot& s : slots)
    if (!s.given) open.push_back(&s);
  const std::size_t stages = slots.empty() ? 0 : slots.front().keys.size();
  for (std::size_t k = 0; k < stages && !open.empty() && !left.empty(); ++k) {
    std::map<std::string_view, std::vector<std::size_t>> by_key;
    for (std::size_t i = 0; i < left.size(); ++i) by_key[left[i]->second[k]].push_back(i);
    std::map<std::string_view, int> wanted;
    for (const Slot* s : open) ++wanted[s->keys[k]];
    std::set<std::size_t> taken;
    std::vector<Slot*> still;
    for (Slot* s : open) {
      auto f = k == 0 || !s->keys[k].empty() ? by_key.find(s->keys[k]) : by_key.end();
      const bool ok = f != by_key.end() && !f->second.empty() &&
                      (k == 0 || (f->second.size() == 1 && wanted[s->keys[k]] == 1));
      if (!ok) {
        still.push_back(s);
        continue;
      }
      *s->id = left[f->second.front()]->first;
      taken.insert(f->second.front());
      f->second.erase(f->second.begin());
    }
    std::vector<const std::pair<std::int32_t, std::vector<std::string>>*> rest;
    for (std::size_t i = 0; i < left.size(); ++i)
      if (!taken.contains(i)) rest.push_back(left[i]);
    left = std::move(rest);
    open = std::move(still);
  }
  for (Slot* s : open) {
    if (top >= std::numeric_limits<std::int32_t>::max())
      throw Failure(s->path + " has no id, and none is left above " + std::to_string(top) + "; give it one");
    *s->id = static_cast<std::int32_t>(++top);
    if (!published.empty()) new_ids.push_back({s->at, s->path, *s->id});
  }
}

bool any_without_id(const std::vector<Slot>& slots) {
  return std::any_of(slots.begin(), slots.end(), [](const Slot& s) { return !s.given; });
}

class IdSettler {
 public:
  IdSettler(PGconn* db, Site& site) : db_(db), site_(site) {}

  std::vector<NewId> run() {
    {
      const Result r = select(db_, "id, " + column_list<LanguageFields>(), "languages", "id");
      std::vector<Slot> slots;
      for (std::size_t i = 0; i < site_.languages.size(); ++i) {
        Language& l = site_.languages[i];
        slots.push_back({&l.id, l.id_given, l.at, element("languages", i), language_keys(l)});
      }
      Published published;
      for (int i = 0; i < r.rows(); ++i) {
        Language l;
        read_fields(r, i, 1, l.fields);
        published.emplace_back(read_int(r, i, 0), language_keys(l));
        // The published texts name their language by id; an entry's key names it by url_name.
        url_names_[read_int(r, i, 0)] = l.fields.url_name;
      }
      settle(slots, published, new_ids_);
    }
    entries(site_.education, "education", "education_id", "education", entry_keys<Education>);
    entries(site_.experience, "experience", "experience_id", "experience", entry_keys<Experience>);
    entries(site_.projects, "project", "project_id", "projects", entry_keys<Project>);
    entries(site_.categories, "categories", "category_id", "categories", category_keys);
    {
      // Counted across the file, the categories' first, as a first publish numbers them.
      std::vector<Slot> slots;
      const auto add = [&](std::vector<Skill>& list, const std::string& path) {
        for (std::size_t i = 0; i < list.size(); ++i)
          slots.push_back({&list[i].id, list[i].id_given, list[i].at, element(path, i), skill_keys(list[i])});
      };
      for (std::size_t c = 0; c < site_.categories.size(); ++c)
        add(site_.categories[c].skills, element("categories", c) + ".skills");
      add(site_.skills, "skills");
      if (any_without_id(slots)) {
        Published published;
        const Result r = select(db_, "id, " + column_list<SkillFields>(), "skills", "id");
        for (int i = 0; i < r.rows(); ++i) {
          Skill s;
          read_fields(r, i, 1, s.fields);
          published.emplace_back(read_int(r, i, 0), skill_keys(s));
        }
        settle(slots, published, new_ids_);
      }
    }
    return std::move(new_ids_);
  }

 private:
  template <class E, class Keys>
  void entries(std::vector<E>& list, const std::string& table, const std::string& parent_column,
               std::string_view name, Keys keys) {
    std::vector<Slot> slots;
    for (std::size_t i = 0; i < list.size(); ++i)
      slots.push_back({&list[i].id, list[i].id_given, list[i].at, element(name, i), keys(list[i])});
    if (!any_without_id(slots)) return;
    std::vector<E> published_entries;
    read_entries(db_, published_entries, table, parent_column, url_names_);
    Published published;
    for (const E& e : published_entries) published.emplace_back(e.id, keys(e));
    settle(slots, published, new_ids_);
  }

  PGconn* db_;
  Site& site_;
  std::map<std::int32_t, std::string> url_names_;
  std::vector<NewId> new_ids_;
};

}  // namespace

namespace {

Connection connect_to(const char* url) {
  auto settings = pg::settings_from_url(url);
  switch (settings.problem) {
    case pg::UrlSettings::Problem::none:
      break;
    case pg::UrlSettings::Problem::unset:
      throw Failure("DATABASE_URL is not set (in the environment or a .env file)");
    case pg::UrlSettings::Problem::not_utf8:
      throw Failure("DATABASE_URL is not valid UTF-8");
    case pg::UrlSettings::Problem::unusable:
      throw Failure(std::string("DATABASE_URL: ").append(settings.cause));
  }
  return connect(settings.settings);
}

}  // namespace

Connection connect_from_environment() {
  env::load();
  return connect_to(std::getenv("DATABASE_URL"));
}

Connection connect(const std::string& url) {
  return connect_to(url.c_str());
}

Connection connect(const pg::Settings& settings) {
  const auto parameters = pg::libpq_parameters(settings);
  const auto arrays = parameters.arrays();
  Connection db(PQconnectdbParams(arrays.keywords.data(), arrays.values.data(), 0), &PQfinish);
  if (!db || PQstatus(db.get()) != CONNECTION_OK) {
    throw Failure(std::string("cannot connect to the database: ")
                      .append(db ? libpq_message(db.get()) : "out of memory"));
  }
  return db;
}

std::string count_of(long n, const SectionChange& s) {
  if (s.singular == s.plural) return s.singular;
  return std::to_string(n) + " " + (n == 1 ? s.singular : s.plural);
}

namespace {

std::string joined(const std::vector<const char*>& columns, const std::string& left,
                   const std::string& right) {
  std::string on;
  for (const char* c : columns) on += (on.empty() ? "" : " AND ") + left + "." + c + " = " + right + "." + c;
  return on;
}

long number(const Result& r, int row, int column) {
  return std::atol(PQgetvalue(r.get(), row, column));
}

// "a, b and c"
std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return out;
}

// The time limits and durability of the publish's own transaction, whatever the server's defaults: the lock
// is never held past them, and "published" means committed to disk. A dead client is noticed while a
// statement runs, where the server can (client_connection_check_interval is PostgreSQL 14's).
void limit(PGconn* db, const PublishOptions& options) {
  const char* values[] = {options.lock_timeout.c_str(), options.timeout.c_str()};
  Result r(
      PQexecParams(db,
                   "SELECT set_config('lock_timeout', $1, true), set_config('statement_timeout', $2, true), "
                   "set_config('idle_in_transaction_session_timeout', $2, true), "
                   "set_config('synchronous_commit', 'on', true), "
                   "(SELECT set_config(name, '2s', true) FROM pg_settings "
                   "WHERE name = 'client_connection_check_interval')",
                   2, nullptr, values, nullptr, nullptr, 0));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
    throw failure(db, r.get(),
                  "VITAE_PUBLISH_LOCK_TIMEOUT and VITAE_PUBLISH_TIMEOUT take PostgreSQL durations "
                  "(90s, 10min, 0 for none)");
}

void take_lock(PGconn* db, const PublishOptions& options) {
  stop_if_asked();
  Result r(PQexec(db, k_lock));
  if (PQresultStatus(r.get()) == PGRES_TUPLES_OK) return;
  if (field(r.get(), PG_DIAG_SQLSTATE) == "55P03")
    throw Failure("another publish has held the publish lock for " + options.lock_timeout +
                  " (VITAE_PUBLISH_LOCK_TIMEOUT); try again once it is done");
  throw failure(db, r.get(), "waiting for another publish");
}

const char* const k_section_tables[][3] = {
    {"education", "education_text", nullptr},
    {"experience", "experience_text", nullptr},
    {"project", "project_text", "project_tags"},
    {"categories", "categories_text", nullptr},
};

// Entries kept whose own row, texts or tags differ: the parents of every row that goes or comes, among the
// ids both the old and the new content hold.
long changed_entries(PGconn* db, const char* const (&tables)[3]) {
  std::string parents =
      "SELECT id FROM gone_" + std::string(tables[0]) + " UNION SELECT id FROM came_" + tables[0];
  const std::string parent_column =
      tables[0] == std::string("categories") ? "category_id" : std::string(tables[0]) + "_id";
  for (int i = 1; i < 3 && tables[i]; ++i)
    parents += " UNION SELECT " + parent_column + " FROM gone_" + tables[i] + " UNION SELECT " +
               parent_column + " FROM came_" + tables[i];
  const Result r =
      exec(db,
           "SELECT count(*) FROM (" + parents + ") x WHERE EXISTS (SELECT FROM public." + tables[0] +
               " o WHERE o.id = x.id) AND EXISTS (SELECT FROM new_" + tables[0] + " n WHERE n.id = x.id)",
           PGRES_TUPLES_OK);
  return number(r, 0, 0);
}

// What publishing would remove, when it is more than half the site or the whole of a section.
std::string refusal(const PublishReport& report, const std::string& file) {
  long rows = 0, removed = 0;
  for (const TableChange& t : report.tables) {
    rows += t.rows - t.added + t.removed;
    removed += t.removed;
  }
  std::vector<std::string> what;
  bool whole = false;
  for (const SectionChange& s : report.sections) {
    if (s.removed == 0) continue;
    const bool all = s.after == 0;
    whole = whole || all;
    if (s.singular == s.plural)
      what.push_back("the " + s.singular);
    else if (all)
      what.push_back((s.before == 1 ? "the only " : "all ") + count_of(s.before, s));
    else
      what.push_back(std::to_string(s.removed) + " of the " + count_of(s.before, s));
  }
  if (!whole && removed * 2 <= rows) return {};
  return file + " would remove " + listed(what) + " (" + std::to_string(removed) + " of the site's " +
         std::to_string(rows) +
         " rows). If that is what you want, publish it with --allow-removals; if not, the file may be cut "
         "short "
         "or not the whole site (vitae-content export writes what is published).";
}

}  // namespace

PublishReport publish(PGconn* db, const Site& file_site, const std::string& file,
                      const PublishOptions& options) {
  struct Stop {
    explicit Stop(const volatile std::sig_atomic_t* flag) { t_stop = flag; }
    ~Stop() { t_stop = nullptr; }
  } stop(options.stop);
  PublishReport report;
  exec(db, "BEGIN");
  try {
    limit(db, options);
    take_lock(db, options);
    Site site = file_site;
    report.new_ids = IdSettler(db, site).run();
    const std::vector<Copy> copies = Loader(site).copies(site);

    // The new content goes to tables of its own first, where COPY is quick and names the entry of any row
    // refused (CHECK constraints come along). Then only the rows that differ change: rows are compared by
    // key and then column by column, where NULL and "" differ, through hashed anti-joins (linear in the
    // site).
    // Unchanged rows are neither rewritten nor checked again against their foreign keys, which are most of
    // the work of a large publish.
    std::string stage;
    for (const Table& t : k_tables)
      stage += "CREATE TEMP TABLE new_" + std::string(t.name) + " (LIKE public." + t.name +
               " INCLUDING CONSTRAINTS) ON COMMIT DROP;";
    exec(db, stage);
    for (const Copy& copy : copies) copy.send(db, file);
    // Rows are unique in both (each table has a key): when no old row went and there are as many new rows,
    // none came either, and the second comparison is skipped.
    std::string differ;
    for (const Table& t : k_tables) {
      const std::string name = t.name;
      const std::string same =
          (t.key.empty() ? "" : joined(t.key, "n", "o") + " AND ") + "ROW(n.*) IS NOT DISTINCT FROM ROW(o.*)";
      differ += "CREATE TEMP TABLE gone_" + name + " ON COMMIT DROP AS SELECT o.* FROM public." + name +
                " o WHERE NOT EXISTS (SELECT FROM new_" + name + " n WHERE " + same + ");";
      differ += "CREATE TEMP TABLE came_" + name + " ON COMMIT DROP AS SELECT n.* FROM new_" + name +
                " n WHERE ((SELECT count(*) FROM gone_" + name + ") > 0 OR (SELECT count(*) FROM new_" +
                name + ") <> (SELECT count(*) FROM public." + name +
                ")) AND NOT EXISTS (SELECT FROM public." + name + " o WHERE " + same + ");";
    }
    exec(db, differ, PGRES_COMMAND_OK, "comparing the content");

    // By key: a row that went and came back under the same key is one that changed.
    std::string counts;
    for (const Table& t : k_tables) {
      const std::string name = t.name;
      const std::string matched = t.key.empty() ? "least((SELECT count(*) FROM gone_" + name +
                                                      "), (SELECT count(*) FROM came_" + name + "))"
                                                : "(SELECT count(*) FROM gone_" + name + " g JOIN came_" +
                                                      name + " c ON " + joined(t.key, "g", "c") + ")";
      counts += std::string(counts.empty() ? "" : " UNION ALL ") + "SELECT " + std::to_string(&t - k_tables) +
                ", (SELECT count(*) FROM public." + name + "), (SELECT count(*) FROM new_" + name +
                "), (SELECT count(*) FROM gone_" + name + "), (SELECT count(*) FROM came_" + name + "), " +
                matched;
    }
    const Result counted = exec(db, counts + " ORDER BY 1", PGRES_TUPLES_OK);
    struct Count {
      long before, after, gone, came;
    };
    std::map<std::string, Count> count;
    for (int i = 0; i < counted.rows(); ++i) {
      const Table& t = k_tables[number(counted, i, 0)];
      const long matched = number(counted, i, 5);
      count[t.name] = {number(counted, i, 1), number(counted, i, 2), number(counted, i, 3),
                       number(counted, i, 4)};
      report.tables.push_back({t.name, number(counted, i, 2), number(counted, i, 4) - matched, matched,
                               number(counted, i, 3) - matched});
    }
    const auto table = [&](const std::string& name) -> const TableChange& {
      return *std::find_if(report.tables.begin(), report.tables.end(),
                           [&](const TableChange& t) { return t.table == name; });
    };
    const auto section = [&](std::string singular, std::string plural, const std::string& name) {
      const TableChange& t = table(name);
      const Count& c = count[name];
      return SectionChange{std::move(singular), std::move(plural), c.before, c.after, t.added,
                           t.changed,           t.removed};
    };
    report.sections.push_back(section("language", "languages", "languages"));
    {
      const Count &info = count["info"], &texts = count["info_text"];
      SectionChange profile{"profile", "profile"};
      profile.before = info.before + texts.before > 0;
      profile.after = info.after + texts.after > 0;
      profile.added = profile.after > profile.before;
      profile.removed = profile.before > profile.after;
      profile.changed =
          profile.before && profile.after && info.gone + info.came + texts.gone + texts.came > 0;
      report.sections.push_back(profile);
    }
    const std::pair<const char*, const char*> words[] = {{"education entry", "education entries"},
                                                         {"experience entry", "experience entries"},
                                                         {"project", "projects"},
                                                         {"category", "categories"}};
    for (std::size_t i = 0; i < std::size(words); ++i) {
      SectionChange s = section(words[i].first, words[i].second, k_section_tables[i][0]);
      s.changed = changed_entries(db, k_section_tables[i]);
      report.sections.push_back(s);
    }
    report.sections.push_back(section("skill", "skills", "skills"));
    report.sections.push_back(section("tag", "tags", "project_tags"));

    if (!options.allow_removals) report.refused = refusal(report, file);
    if (!report.refused.empty()) {
      exec(db, "ROLLBACK");
      return report;
    }

    // Old rows go children first, new rows come parents first. Deleting a parent row that changed takes its
    // children along, which come back with the new rows, and a category's skills lose their category_id,
    // which is given back.
    bool deleted = false;
    for (auto t = std::rbegin(k_tables); t != std::rend(k_tables); ++t) {
      if (count[t->name].gone == 0) continue;
      deleted = true;
      const std::string name = t->name;
      exec(db,
           t->key.empty() ? "DELETE FROM public." + name
                          : "DELETE FROM public." + name + " o USING gone_" + name + " g WHERE " +
                                joined(t->key, "o", "g"),
           PGRES_COMMAND_OK, "publishing " + name);
    }
    for (const Table& t : k_tables) {
      const std::string name = t.name;
      if (name == "skills" && count["categories"].gone > 0)
        exec(db,
             "UPDATE public.skills o SET category_id = n.category_id FROM new_skills n WHERE o.id = n.id AND "
             "o.category_id IS NULL AND n.category_id IS NOT NULL",
             PGRES_COMMAND_OK, "publishing skills");
      if (!deleted && count[name].came == 0) continue;
      // In the file's order, which the service's statements that leave the order open then meet.
      exec(db,
           "INSERT INTO public." + name + " SELECT n.* FROM new_" + name +
               " n WHERE NOT EXISTS (SELECT FROM public." + name + " o" +
               (t.key.empty() ? "" : " WHERE " + joined(t.key, "o", "n")) + ") ORDER BY n.ctid",
           PGRES_COMMAND_OK, "publishing " + name);
    }
    // The service's plans follow the new content at once rather than when autovacuum comes by.
    std::string analyze;
    for (const TableChange& c : report.tables)
      if (c.added + c.changed + c.removed > 0)
        analyze += (analyze.empty() ? "" : ", ") + ("public." + c.table);
    if (!analyze.empty() && !options.dry_run) exec(db, "ANALYZE " + analyze);
    exec(db, options.dry_run ? "ROLLBACK" : "COMMIT");
    return report;
  } catch (...) {
    PQclear(PQexec(db, "ROLLBACK"));
    throw;
  }
}

Site export_site(PGconn* db) {
  exec(db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  Site site = Exporter(db).run();
  exec(db, "COMMIT");
  return site;
}

}  // namespace content
