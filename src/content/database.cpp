#include "content/database.hpp"

#include <algorithm>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <charconv>
#include <cstdlib>
#include <map>
#include <type_traits>

#include "content/problem.hpp"
#include "env/dotenv.hpp"
#include "pg/result.hpp"
#include "pg/settings.hpp"

namespace content {

namespace {

// Taken for the length of a publish's transaction, so that two publishes never interleave.
constexpr const char* k_lock = "SELECT pg_advisory_xact_lock(8531286366325945701)";  // "vitae-cn"

// Parents before children: the order of loading; deleting goes the other way.
constexpr const char* k_tables[] = {"languages",      "info",       "info_text",       "education",
                                    "education_text", "experience", "experience_text", "project",
                                    "project_text",   "categories", "categories_text", "skills",
                                    "project_tags"};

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

Failure failure(PGconn* db, const PGresult* r, std::string where = {}) {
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

Result exec(PGconn* db, const std::string& sql, ExecStatusType expected = PGRES_COMMAND_OK) {
  Result r(PQexec(db, sql.c_str()));
  if (PQresultStatus(r.get()) != expected) throw failure(db, r.get());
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

  void send(PGconn* db, const std::string& file) const {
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
    return exec(db_, "SELECT " + columns + " FROM public." + table + " ORDER BY " + order, PGRES_TUPLES_OK);
  }

  template <class E>
  void entries(std::vector<E>& list, const std::string& table, const std::string& parent_column) {
    using Fields = decltype(E::fields);
    using TextFields = decltype(E::texts.front().fields);
    std::map<std::int32_t, std::size_t> at;
    const Result r = query("id, " + column_list<Fields>(), table, "id");
    for (int i = 0; i < r.rows(); ++i) {
      E& e = list.emplace_back();
      e.id = read_int(r, i, 0);
      read_fields(r, i, 1, e.fields);
      at[e.id] = list.size() - 1;
    }
    const Result t = query(parent_column + ", lang_id, " + column_list<TextFields>(), table + "_text",
                           parent_column + ", lang_id");
    for (int i = 0; i < t.rows(); ++i) {
      auto& text = list[at.at(read_int(t, i, 0))].texts.emplace_back();
      text.url_name = url_names_.at(read_int(t, i, 1));
      read_fields(t, i, 2, text.fields);
    }
  }

  PGconn* db_;
  std::map<std::int32_t, std::string> url_names_;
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

std::vector<TableChange> publish(PGconn* db, const Site& site, const std::string& file, bool dry_run) {
  const std::vector<Copy> copies = Loader(site).copies(site);
  exec(db, "BEGIN");
  try {
    exec(db, k_lock, PGRES_TUPLES_OK);
    // The new content goes to tables of its own first, where COPY is quick and names the entry of any row
    // refused (CHECK constraints come along). Then only the rows that differ change: a row is compared as
    // the text of the whole row, where NULL and "" differ. Unchanged rows are neither rewritten nor checked
    // again against their foreign keys, which are most of the work of a large publish.
    std::string stage;
    for (const char* t : k_tables)
      stage += "CREATE TEMP TABLE new_" + std::string(t) + " (LIKE public." + t +
               " INCLUDING CONSTRAINTS) ON COMMIT DROP;";
    exec(db, stage);
    for (const Copy& copy : copies) copy.send(db, file);

    // Old rows go children first, new rows come parents first. Deleting a parent row that changed takes its
    // children along, and a category's skills lose their category_id, so that they differ from the new ones
    // and go too; they come back with the new rows. What changed is counted from the table's own deletes,
    // and from its inserts less the unchanged rows that went along and came back.
    const auto apply = [&](const std::string& table, const std::string& sql) {
      Result done(PQexec(db, sql.c_str()));
      const auto status = PQresultStatus(done.get());
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw failure(db, done.get(), "publishing " + table);
      return status == PGRES_TUPLES_OK ? std::atol(PQgetvalue(done.get(), 0, 0))
                                       : std::atol(PQcmdTuples(done.get()));
    };
    const auto remove = [&](const std::string& t) {
      return apply(
          t, "DELETE FROM public." + t + " o WHERE o::text NOT IN (SELECT n::text FROM new_" + t + " n)");
    };
    const auto count = [&](const std::string& t) { return apply(t, "SELECT count(*) FROM public." + t); };
    std::map<std::string, TableChange> changes;
    std::map<std::string, long> kept;
    for (auto t = std::rbegin(k_tables); t != std::rend(k_tables); ++t) {
      changes[*t].removed = remove(*t);
      kept[*t] = count(*t);
    }
    if (changes["categories"].removed > 0) remove("skills");
    std::vector<TableChange> out;
    for (const char* t : k_tables) {
      TableChange& c = changes[t];
      c.table = t;
      const long now = count(t), went_along = kept[t] - now;
      const long wanted = apply(t, "SELECT count(*) FROM new_" + std::string(t));
      // Every old row is among the new ones, so as many rows means the same rows.
      if (now != wanted)
        c.added = apply(t, "INSERT INTO public." + std::string(t) + " SELECT * FROM new_" + t +
                               " n WHERE n::text NOT IN (SELECT o::text FROM public." + t + " o)") -
                  went_along;
      c.rows = wanted;
      out.push_back(c);
    }
    // The service's plans follow the new content at once rather than when autovacuum comes by.
    std::string analyze;
    for (const TableChange& c : out)
      if (c.added + c.removed > 0) analyze += (analyze.empty() ? "" : ", ") + ("public." + c.table);
    if (!analyze.empty() && !dry_run) exec(db, "ANALYZE " + analyze);
    exec(db, dry_run ? "ROLLBACK" : "COMMIT");
    return out;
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
